// SPDX-License-Identifier: MIT
// What another process's memory holds: the tests' check that no copy of a
// secret is left in a program once it is done with it. Needs root (or the
// right to ptrace the process).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// The texts found in the process's memory, each with the mapping it was
// found in: every readable mapping is searched, but for the terabytes of
// shadow memory that AddressSanitizer maps, which hold no program data.
std::vector<std::string> texts_in_process_memory(pid_t pid, const std::vector<std::string> &texts);

}  // namespace test_support
