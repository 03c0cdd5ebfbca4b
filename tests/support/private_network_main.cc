// SPDX-License-Identifier: MIT
// The main of a suite that runs in a network and mount namespace of its
// own (private_network.h): entered before GoogleTest or the tests start a
// thread. Without root the suite runs outside, and each test that needs it
// skips or fails through expect_private_network().
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "private_network.h"

// GoogleTest's entry point; global, as the C++ runtime wants it.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (geteuid() == 0 && !test_support::enter_private_network(&error)) {
        fprintf(stderr, "cannot enter a private network: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
