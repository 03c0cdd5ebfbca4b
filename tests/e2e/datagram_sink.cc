// SPDX-License-Identifier: MIT
#include "datagram_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "loopback_udp.h"

namespace {

int bind_loopback_udp(int *port) {
    uint16_t bound_port = 0;
    const int fd = open_loopback_udp(0, &bound_port);
    if (fd >= 0) {
        *port = bound_port;
    }
    return fd;
}

bool wait_readable(int fd, double seconds) {
    pollfd pfd{fd, POLLIN, 0};
    // The fraction below a millisecond is cut off, so 0.2 becomes 200. A timeout and a poll error
    // both count as not readable.
    return poll(&pfd, 1, static_cast<int>(seconds * 1000)) > 0;
}

}  // namespace

int open_udp_sink(int *port) {
    return bind_loopback_udp(port);
}

int open_unix_sink(const std::string &path) {
    sockaddr_un address{};
    // The path and its closing NUL must both fit, so a path exactly as long as sun_path is refused
    // too.
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind fails if the path already exists, so an old socket file has to go first.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> receive_datagrams(int fd, double first_timeout_seconds,
                                           double quiet_seconds) {
    std::vector<std::string> datagrams;
    char buffer[65536];
    double wait = first_timeout_seconds;
    while (wait_readable(fd, wait)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            break;
        }
        datagrams.emplace_back(buffer, static_cast<size_t>(n));
        // From the second datagram on, only the shorter quiet period is waited.
        wait = quiet_seconds;
    }
    return datagrams;
}

void drain_datagrams(int fd) {
    char buffer[65536];
    // An empty queue makes recv return -1 at once; an empty datagram returns 0 and does not end
    // the loop.
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

int free_udp_port() {
    int port = 0;
    const int fd = bind_loopback_udp(&port);
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return port;
}
