// SPDX-License-Identifier: MIT
// Runs the allocation-failure tests. As root, the program first starts
// itself again through private-mounts --no-devlog (see private_dev.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_dev.h"

namespace {

// Decides whether this process runs the tests or hands over to a copy of itself in the private
// mounts. A root process outside them is replaced through execv with its own arguments after "--";
// listing tests skips that step.
bool only_listing(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--gtest_list_tests", 18) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (geteuid() == 0 && !only_listing(argc, argv) && !alloc_failure::inside_private_dev()) {
        std::vector<std::string> words = {PRIVATE_MOUNTS_SCRIPT, "--no-devlog", "--"};
        words.insert(words.end(), argv, argv + argc);
        // Kept in a named object because execv reads the pointers it holds.
        const test_support::exec_argv command = test_support::make_exec_argv(words);
        execv(command.pointers[0], command.pointers.data());
        // Reached when execv fails, since success does not return.
        perror("alloc_failure_tests: cannot start private-mounts");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
