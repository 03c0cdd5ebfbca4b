// SPDX-License-Identifier: MIT
#include "interface_probe.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "socket_io.h"
#include "wire_format.h"

namespace {

// libwbclient asks the program it is loaded into, by these names
// (dlsym), whether Samba's test wrappers are in place: then it takes its
// socket folder from SELFTEST_WINBINDD_SOCKET_DIR and accepts one not
// owned by root. Only the probe's child says yes; names fixed by the
// library, so global and with C linkage.
bool probe_child = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool nss_wrapper_enabled() {
    return probe_child;
}

extern "C" __attribute__((visibility("default"))) bool uid_wrapper_enabled() {
    return probe_child;
}

namespace belquind {

namespace {

// Versions tried, oldest first: wide enough to name the one a library
// speaks even when belquind does not speak it.
constexpr uint32_t FIRST_CANDIDATE = 20;
constexpr uint32_t LAST_CANDIDATE = 45;
constexpr int64_t PROBE_TIME_MS = 5000;
constexpr uint32_t MIN_RECORD = 16;
constexpr int CHILD_NO_LIBRARY = 3;

// In the child: ping through the library until a version check passes.
[[noreturn]] void ping_through_library(const std::string &dir) {
    probe_child = true;
    setenv("SELFTEST_WINBINDD_SOCKET_DIR", dir.c_str(), 1);
    void *library = dlopen("libwbclient.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        _exit(CHILD_NO_LIBRARY);
    }
    using ping_function = int (*)();
    auto ping = reinterpret_cast<ping_function>(dlsym(library, "wbcPing"));
    for (uint32_t i = FIRST_CANDIDATE; ping != nullptr && i <= LAST_CANDIDATE; ++i) {
        if (ping() == 0) {
            _exit(0);
        }
    }
    _exit(1);
}

// Reads one request of whatever size the library sends; its size in *size.
bool read_any_request(int fd, uint8_t *record, uint32_t *size, int64_t deadline) {
    if (read_exactly(fd, record, sizeof(uint32_t), deadline) != read_result::complete) {
        return false;
    }
    *size = get_u32(record, REQUEST_LENGTH);
    return *size >= MIN_RECORD && *size <= MAX_RECORD &&
           read_exactly(fd, record + sizeof(uint32_t), *size - sizeof(uint32_t), deadline) ==
               read_result::complete;
}

// Answers one connection's version check with the candidate; true when
// the library then went on to its ping on the same connection.
bool offer_version(int fd, uint32_t candidate, probe_result *out, int64_t deadline) {
    uint8_t record[MAX_RECORD];
    uint32_t size = 0;
    if (!read_any_request(fd, record, &size, deadline)) {
        return false;
    }
    // The response record has kept its size (4008 bytes) through every
    // version the probe can meet; a longer one would be read as extra data.
    wire_layout probe_layout{candidate, size, 4008, 0, 0};
    response_record response{};
    start_response(&response, probe_layout, RESULT_OK);
    put_u32(&response, RESPONSE_INTERFACE_VERSION, candidate);
    if (!write_all(fd, response.bytes, response.size, deadline) ||
        !read_any_request(fd, record, &size, deadline)) {
        return false;
    }
    start_response(&response, probe_layout, RESULT_OK);
    write_all(fd, response.bytes, response.size, deadline);
    *out = {candidate, size};
    return true;
}

bool serve_candidates(int listener, probe_result *out) {
    int64_t deadline = monotonic_ms() + PROBE_TIME_MS;
    for (uint32_t candidate = FIRST_CANDIDATE; candidate <= LAST_CANDIDATE; ++candidate) {
        pollfd entry{listener, POLLIN, 0};
        int64_t left = deadline - monotonic_ms();
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        bool accepted = offer_version(fd, candidate, out, deadline);
        close(fd);
        if (accepted) {
            return true;
        }
    }
    return false;
}

int listen_in(const std::string &dir) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir + "/pipe";
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                    listen(fd, 4) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

bool probe_libwbclient(const char *scratch_dir, probe_result *out, std::string *error) {
    std::string dir = std::string(scratch_dir) + "/belquind-probe.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        *error = std::string("cannot make a probe folder in ") + scratch_dir;
        return false;
    }
    int listener = listen_in(dir);
    pid_t child = listener >= 0 ? fork() : -1;
    if (child == 0) {
        ping_through_library(dir);
    }
    bool found = child > 0 && serve_candidates(listener, out);
    int status = 0;
    if (child > 0) {
        if (!found) {
            kill(child, SIGKILL);
        }
        waitpid(child, &status, 0);
    }
    if (listener >= 0) {
        close(listener);
    }
    unlink((dir + "/pipe").c_str());
    rmdir(dir.c_str());
    if (found) {
        return true;
    }
    if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == CHILD_NO_LIBRARY) {
        *error = "cannot load libwbclient.so.0 (Debian's package libwbclient0)";
    } else {
        *error = "libwbclient.so.0 accepted no interface version from 20 to 45";
    }
    return false;
}

}  // namespace belquind
