// SPDX-License-Identifier: MIT
// Test programs that load the plug-in themselves: it reads its fixed
// configuration path under /usr/local, so such a program runs again inside
// a private mount namespace (tests/support/private-mounts) with a fresh
// directory of its own mounted over /usr/local, and writes only there.
#pragma once

namespace test_support {

// As root and not yet inside such a namespace: runs this program again
// inside one (through `private_mounts_script`) with the same arguments and
// returns its exit status. Otherwise returns -1: the caller runs its tests.
int rerun_with_private_usr_local(int argc, char **argv, const char *private_mounts_script);

// For a test's start: without root it fails under CI and skips elsewhere;
// as root it asserts that /usr/local is the private directory. The caller
// returns when the test is then skipped or has failed.
void expect_private_usr_local();

}  // namespace test_support
