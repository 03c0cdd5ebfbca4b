// SPDX-License-Identifier: MIT
// The main of a suite that must not touch the host's /usr/local: it runs
// itself again inside a private mount namespace, then runs the tests there.
#include <gtest/gtest.h>

#include "private_usr_local.h"

// GoogleTest's entry point; global, as the C++ runtime wants it.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const int rerun = test_support::rerun_with_private_usr_local(argc, argv, PRIVATE_MOUNTS_SCRIPT);
    return rerun >= 0 ? rerun : RUN_ALL_TESTS();
}
