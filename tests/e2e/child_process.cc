// SPDX-License-Identifier: MIT
// Transitional: see child_process.h.
#include "../support/child_process.cc"  // NOLINT(bugprone-suspicious-include)
