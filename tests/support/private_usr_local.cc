#include "private_usr_local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// Set for the program run inside the namespace: the directory over
// /usr/local.
constexpr const char *USR_LOCAL_ENV = "ZT_TEST_PRIVATE_USR_LOCAL";

}  // namespace

int rerun_with_private_usr_local(int argc, char **argv, const char *private_mounts_script) {
    if (geteuid() != 0 || getenv(USR_LOCAL_ENV) != nullptr) {
        return -1;
    }
    char directory[] = "/tmp/zt-usr-local.XXXXXX";
    char self[4096];
    const ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (mkdtemp(directory) == nullptr || self_length <= 0) {
        perror("rerun_with_private_usr_local");
        return 1;
    }
    self[self_length] = '\0';
    setenv(USR_LOCAL_ENV, directory, 1);
    std::vector<char *> command = {const_cast<char *>(private_mounts_script),
                                   const_cast<char *>("--usr-local"), directory,
                                   const_cast<char *>("--"), self};
    for (int i = 1; i < argc; i++) {
        command.push_back(argv[i]);
    }
    command.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(command[0], command.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void expect_private_usr_local() {
    if (geteuid() != 0) {
        if (getenv("CI") != nullptr) {
            FAIL() << "needs root (a private mount namespace for /usr/local)";
        }
        GTEST_SKIP() << "needs root (a private mount namespace for /usr/local)";
    }
    const char *usr_local = getenv(USR_LOCAL_ENV);
    ASSERT_NE(nullptr, usr_local) << "run without " << USR_LOCAL_ENV;
    struct stat mounted {};
    struct stat own {};
    ASSERT_EQ(0, stat("/usr/local", &mounted));
    ASSERT_EQ(0, stat(usr_local, &own));
    ASSERT_TRUE(mounted.st_dev == own.st_dev && mounted.st_ino == own.st_ino)
        << "/usr/local is not the private directory " << usr_local;
}
