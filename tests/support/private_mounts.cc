// SPDX-License-Identifier: MIT
#include "private_mounts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace test_support {

// Runs the test program a second time inside a private mount namespace and tells an inner run from
// an outer one. The outer process builds the command line, forks, lets the child become the script
// and then only waits, so the inner run's exit status becomes its own. The check of /dev looks at
// the mount table and keeps a program that is already inside from starting itself again.
int rerun_in_private_mounts(int argc, char **argv, const char *private_mounts_script,
                            const std::vector<std::string> &options) {
    char self[4096];
    // readlink adds no terminating zero: one byte is held back for it here and filled in below.
    const ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (self_length <= 0) {
        perror("rerun_in_private_mounts: /proc/self/exe");
        return 1;
    }
    self[self_length] = '\0';
    std::vector<std::string> words = {private_mounts_script};
    words.insert(words.end(), options.begin(), options.end());
    words.emplace_back("--");
    words.emplace_back(self);
    // argv[0] gives way to the resolved path, so with --no-devlog and one argument the words are:
    // script, --no-devlog, --, self, argument.
    words.insert(words.end(), argv + 1, argv + argc);
    const exec_argv command = make_exec_argv(words);
    const pid_t child = fork();
    if (child == 0) {
        execv(command.pointers[0], command.pointers.data());
        perror("rerun_in_private_mounts: cannot start private-mounts");
        // _exit leaves the stdio buffers and exit handlers copied from the parent alone; the
        // parent returns the 127 as the status.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        perror("rerun_in_private_mounts");
        return 1;
    }
    // A run ended by a signal has no exit status and counts as 1, never as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool inside_private_dev() {
    // mountinfo: ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS ... - TYPE SOURCE ...
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        fields >> id >> parent >> device >> root >> mount_point;
        const std::string private_tmpfs = " - tmpfs private-dev ";
        // The number of optional fields before " - " varies, so the file system type is found from
        // the separator and not by counting words.
        size_t separator = line.find(" - ");
        if (mount_point == "/dev" && separator != std::string::npos &&
            line.compare(separator, private_tmpfs.size(), private_tmpfs) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace test_support
