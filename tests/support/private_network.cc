// SPDX-License-Identifier: MIT
#include "private_network.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "verdict.h"

namespace test_support {

namespace {

// Gives the process a network and mount namespace of its own, then lets tests confirm that, bind
// files over the host's and write a resolver configuration. Entering goes in a fixed order:
// unshare, make the mounts private, bring up the loopback. This flag is set after the last step,
// so an entry that stopped halfway still reads as not entered. A failed system call is reported
// through *error, as the step's name and errno's text.
bool entered = false;

// Returns false in every case, so that a caller can fail in one statement. Call it before anything
// else can change errno.
bool fail_with(std::string *error, const std::string &what) {
    *error = what + ": " + strerror(errno);
    return false;
}

bool bring_loopback_up(std::string *error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail_with(error, "socket for the loopback's flags");
    }
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        // The flags read above are kept and two bits added, since SIOCSIFFLAGS sets the whole
        // word.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // The message is made before close(), which may overwrite errno.
    if (!up) {
        fail_with(error, "bringing up lo");
    }
    close(fd);
    return up;
}

}  // namespace

bool enter_private_network(std::string *error) {
    if (geteuid() != 0) {
        *error = "needs root (a network namespace of its own)";
        return false;
    }
    // Nothing here leads back: if a later step fails, the process stays in the new namespaces and
    // the caller has to give up.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return fail_with(error, "unshare of the network and mount namespaces");
    }
    // The new namespace starts with copies of the host's mounts, shared with
    // them: make them private before anything is mounted over them.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail_with(error, "making the mounts private");
    }
    if (!bring_loopback_up(error)) {
        return false;
    }
    entered = true;
    return true;
}

bool in_private_network() {
    return entered;
}

void expect_private_network() {
    if (geteuid() != 0) {
        return skip_or_fail("needs root (a network namespace of its own)");
    }
    ASSERT_TRUE(entered) << "the suite's main did not enter its private network";
}

// Without MS_REC, mounts below a source folder do not come along. The target must already exist.
bool bind_over(const std::string &source, const std::string &target, std::string *error) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return fail_with(error, "binding " + source + " over " + target);
    }
    return true;
}

bool write_resolv_conf(const std::string &path, std::string *error, int timeout_seconds,
                       int attempts) {
    std::ofstream out(path, std::ios::trunc);
    out << "nameserver 127.0.0.1\n"
        << "options timeout:" << timeout_seconds << " attempts:" << attempts << "\n";
    // Closing flushes the buffer, so a full disk shows in the stream's state only after this; a
    // failed open shows there too.
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace test_support
