// SPDX-License-Identifier: MIT
#include "loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Binds port 0 so that the kernel picks a free one, then reads the choice back through getsockname
// into the same address. On failure errno is saved across close, which may change it, and *port
// stays untouched. A refused buffer size does not fail the call. The caller owns the returned
// descriptor.
int open_loopback_udp(int receive_buffer_bytes, uint16_t *port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        int bind_error = errno;
        close(fd);
        errno = bind_error;
        return -1;
    }
    if (receive_buffer_bytes > 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer_bytes,
                   sizeof receive_buffer_bytes) != 0) {
        // Without CAP_NET_ADMIN the kernel caps the size at rmem_max instead.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
    *port = ntohs(address.sin_port);
    return fd;
}
