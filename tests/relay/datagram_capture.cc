// SPDX-License-Identifier: MIT
#include "datagram_capture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "loopback_udp.h"

// Opens datagram sockets on loopback UDP or at a unix path and hands out what was sent to them. A
// test opens one, passes its address to the sender, collects the queue once the sender is done,
// and closes it.
bool open_statsd_listener(datagram_socket *listener) {
    uint16_t port = 0;
    listener->fd = open_loopback_udp(0, &port);
    if (listener->fd < 0) {
        return false;
    }
    listener->address = std::to_string(port);
    return true;
}

bool open_log_socket(const std::string &path, datagram_socket *log) {
    struct sockaddr_un address {};
    // The terminating zero must fit as well, so a path exactly as long as sun_path is already
    // refused.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    log->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    log->address = path;
    return log->fd >= 0 &&
           bind(log->fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
}

void close_datagram_socket(datagram_socket *socket) {
    if (socket->fd >= 0) {
        close(socket->fd);
        socket->fd = -1;
    }
}

std::vector<std::string> received_datagrams(const datagram_socket &socket) {
    std::vector<std::string> datagrams;
    char buffer[8192];
    ssize_t n = 0;
    // An empty datagram returns 0 and is kept as an empty text; only -1, which an empty queue
    // gives, ends the loop.
    while ((n = recv(socket.fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
        datagrams.emplace_back(buffer, static_cast<size_t>(n));
    }
    return datagrams;
}
