#include "datagram_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

bool open_statsd_listener(datagram_socket *listener) {
    listener->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener->fd < 0 ||
        bind(listener->fd, reinterpret_cast<struct sockaddr *>(&address), length) != 0 ||
        getsockname(listener->fd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        return false;
    }
    listener->address = std::to_string(ntohs(address.sin_port));
    return true;
}

bool open_log_socket(const std::string &path, datagram_socket *log) {
    struct sockaddr_un address {};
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
    while ((n = recv(socket.fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
        datagrams.emplace_back(buffer, static_cast<size_t>(n));
    }
    return datagrams;
}
