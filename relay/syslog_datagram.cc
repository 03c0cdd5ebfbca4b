// SPDX-License-Identifier: MIT
#include "syslog_datagram.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace belquin {

namespace {

// strftime's "%h" in the C locale, whatever locale the process is in.
const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Connects a socket of the type to the path without waiting; -1 with errno.
int connect_without_waiting(const char *path, int type) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    size_t length = strlen(path);
    if (length >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(address.sun_path, path, length + 1);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 &&
        connect(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        fd = -1;
    }
    return fd;
}

}  // namespace

char *syslog_datagram(int priority, const char *ident, pid_t pid, time_t now, const char *message,
                      size_t *length) {
    struct tm local {};
    char header[96];
    int header_length = 0;
    if (localtime_r(&now, &local) != nullptr) {
        header_length =
            snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d %s[%d]: ", priority,
                     MONTHS[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     ident, static_cast<int>(pid));
    } else {
        header_length = snprintf(header, sizeof header, "<%d>: ", priority);
    }
    if (header_length < 0 || static_cast<size_t>(header_length) >= sizeof header) {
        return nullptr;
    }
    size_t message_length = strlen(message);
    // One block of the measured size: under -i the message holds secrets,
    // and the caller wipes it.
    auto *text = static_cast<char *>(malloc(header_length + message_length + 1));
    if (text == nullptr) {
        return nullptr;
    }
    memcpy(text, header, header_length);
    memcpy(text + header_length, message, message_length + 1);
    *length = header_length + message_length;
    return text;
}

bool send_syslog_datagram(const char *path, const char *text, size_t length) {
    int type = SOCK_DGRAM;
    int fd = connect_without_waiting(path, type);
    if (fd < 0 && errno == EPROTOTYPE) {
        // A daemon on a stream socket reads a zero byte as the end of each
        // message.
        type = SOCK_STREAM;
        fd = connect_without_waiting(path, type);
    }
    if (fd < 0) {
        return false;
    }
    size_t size = type == SOCK_STREAM ? length + 1 : length;
    ssize_t sent = send(fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
    return sent == static_cast<ssize_t>(size);
}

}  // namespace belquin
