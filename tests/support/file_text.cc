// SPDX-License-Identifier: MIT
// Transitional: see file_text.h.
#include "files.cc"  // NOLINT(bugprone-suspicious-include)
