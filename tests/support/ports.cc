// SPDX-License-Identifier: MIT
#include "ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace test_support {

namespace {

// A socket of `type` bound on 127.0.0.1 at a port the kernel picks.
int bind_loopback(int type, uint16_t *port) {
    // SOCK_CLOEXEC keeps programs the test starts from inheriting the socket and holding the port.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port stays 0 in the address, so bind lets the kernel choose; getsockname then overwrites
    // the address with the port it chose.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // close may change errno, and the caller should see why bind or getsockname failed.
        const int bind_error = errno;
        close(fd);
        errno = bind_error;
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A UDP socket bound on ::1 at `wanted` (0: a port the kernel picks).
int bind_loopback6(uint16_t wanted, uint16_t *port) {
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(wanted);
    socklen_t length = sizeof address;
    // A nonzero wanted port that is already taken fails here, with no fallback to another. The
    // port is read back in both cases, so *port is filled the same way.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        const int bind_error = errno;
        close(fd);
        errno = bind_error;
        return -1;
    }
    *port = ntohs(address.sin6_port);
    return fd;
}

void set_receive_buffer(int fd, int receive_buffer_bytes) {
    // A failed socket (-1) is passed over without a system call, which leaves errno as the bind
    // helpers set it. A size of 0 or less keeps the system's default buffer.
    if (fd >= 0 && receive_buffer_bytes > 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                   sizeof receive_buffer_bytes) != 0) {
        // Without CAP_NET_ADMIN the kernel caps the size at rmem_max instead.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
}

uint16_t free_port(int type) {
    uint16_t port = 0;
    const int fd = bind_loopback(type, &port);
    if (fd < 0) {
        return 0;
    }
    // Closed so that the caller, or a server it starts, can bind the port. Nothing reserves it
    // after this, so it should be used soon. A result of 0 means failure.
    close(fd);
    return port;
}

}  // namespace

int open_loopback_udp(int receive_buffer_bytes, uint16_t *port) {
    const int fd = bind_loopback(SOCK_DGRAM, port);
    set_receive_buffer(fd, receive_buffer_bytes);
    return fd;
}

int open_loopback_udp6(int receive_buffer_bytes, uint16_t wanted, uint16_t *port) {
    const int fd = bind_loopback6(wanted, port);
    set_receive_buffer(fd, receive_buffer_bytes);
    return fd;
}

uint16_t free_udp_port() {
    return free_port(SOCK_DGRAM);
}

uint16_t free_tcp_port() {
    // UDP and TCP ports are separate, so a number free for one may be taken for the other.
    return free_port(SOCK_STREAM);
}

}  // namespace test_support
