// SPDX-License-Identifier: MIT
// Transitional: the configuration checker's test (tools/zt-udf-check)
// still compiles this folder's child_process.cc by path and calls
// run_command unqualified. It goes once that test links test_support.
#pragma once

#include "../support/child_process.h"

using test_support::command_result;
using test_support::run_command;
