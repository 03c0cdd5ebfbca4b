// SPDX-License-Identifier: MIT
// The main of a suite whose programs under test log to a /dev/log of the
// suite's own: as root, it runs itself again once through private-mounts
// --no-devlog, where /dev is a private tmpfs and a socket bound at /dev/log
// is seen by no one else (cheaper than a namespace per run), then runs the
// tests there. Listing the tests needs no namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "private_mounts.h"

namespace {

bool only_listing(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// GoogleTest's entry point; global, as the C++ runtime wants it.
int main(int argc, char **argv) {
    if (geteuid() == 0 && !only_listing(argc, argv) && !test_support::inside_private_dev()) {
        return test_support::rerun_in_private_mounts(argc, argv, PRIVATE_MOUNTS_SCRIPT,
                                                     {"--no-devlog"});
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
