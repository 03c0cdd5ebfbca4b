// SPDX-License-Identifier: MIT
// Test programs that run themselves again inside a private mount namespace
// (tests/support/private-mounts), so that what they mount there (their own
// /usr/local, a /dev without /dev/log) is seen by no one else.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Runs this program again through `private_mounts_script` with `options`
// (the script's, before its "--") and the same arguments, waits for it and
// returns its exit status; 1 when it could not be started.
int rerun_in_private_mounts(int argc, char **argv, const char *private_mounts_script,
                            const std::vector<std::string> &options);

// True when /dev is the private tmpfs that private-mounts --no-devlog puts
// in place.
bool inside_private_dev();

}  // namespace test_support
