// SPDX-License-Identifier: MIT
#include "private_usr_local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "private_mounts.h"
#include "verdict.h"

namespace test_support {

namespace {

// Set for the program run inside the namespace: the directory over
// /usr/local.
constexpr const char *USR_LOCAL_ENV = "ZT_TEST_PRIVATE_USR_LOCAL";

}  // namespace

// The environment variable keeps this from looping: the outer run sets it, the inner run inherits
// it, and the same call there returns -1 so that its tests run.
int rerun_with_private_usr_local(int argc, char **argv, const char *private_mounts_script) {
    if (geteuid() != 0 || getenv(USR_LOCAL_ENV) != nullptr) {
        return -1;
    }
    char directory[] = "/tmp/zt-usr-local.XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence a writable array and not a string
    // literal.
    if (mkdtemp(directory) == nullptr) {
        perror("rerun_with_private_usr_local");
        return 1;
    }
    // Has to come before the rerun, as the child takes its environment from this process.
    setenv(USR_LOCAL_ENV, directory, 1);
    const int status =
        rerun_in_private_mounts(argc, argv, private_mounts_script, {"--usr-local", directory});
    std::error_code ignored;
    // A failed removal is dropped, so the caller still gets the status of the test run.
    std::filesystem::remove_all(directory, ignored);
    return status;
}

void expect_private_usr_local() {
    if (geteuid() != 0) {
        return skip_or_fail("needs root (a private mount namespace for /usr/local)");
    }
    const char *usr_local = getenv(USR_LOCAL_ENV);
    ASSERT_NE(nullptr, usr_local) << "run without " << USR_LOCAL_ENV;
    struct stat mounted {};
    struct stat own {};
    ASSERT_EQ(0, stat("/usr/local", &mounted));
    ASSERT_EQ(0, stat(usr_local, &own));
    // A bind mount shows the source's own inode, so the same device and inode number under both
    // paths mean one directory; comparing the paths could not show that.
    ASSERT_TRUE(mounted.st_dev == own.st_dev && mounted.st_ino == own.st_ino)
        << "/usr/local is not the private directory " << usr_local;
}

}  // namespace test_support
