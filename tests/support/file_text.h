// SPDX-License-Identifier: MIT
// Transitional: the configuration checker's test (tools/zt-udf-check)
// still compiles file_text.cc by path and calls these helpers by their old
// unqualified names. It goes once that test links test_support.
#pragma once

#include "files.h"

using test_support::read_file;
using test_support::write_file;
