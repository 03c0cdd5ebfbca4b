// SPDX-License-Identifier: MIT
// Runs the allocation-failure tests. As root, the program first starts
// itself again through private-mounts --no-devlog (see private_dev.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "private_dev.h"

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

int main(int argc, char **argv) {
    if (geteuid() == 0 && !only_listing(argc, argv) && !alloc_failure::inside_private_dev()) {
        std::vector<char *> command = {const_cast<char *>(PRIVATE_MOUNTS_SCRIPT),
                                       const_cast<char *>("--no-devlog"), const_cast<char *>("--")};
        command.insert(command.end(), argv, argv + argc);
        command.push_back(nullptr);
        execv(command[0], command.data());
        perror("alloc_failure_tests: cannot start private-mounts");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
