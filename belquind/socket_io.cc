// SPDX-License-Identifier: MIT
#include "socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace belquind {

namespace {

// Waits for the events until the deadline; false when it passed or the
// wait failed.
bool wait_for(int fd, short events, int64_t deadline_ms) {
    for (;;) {
        int timeout = -1;
        if (deadline_ms >= 0) {
            int64_t left = deadline_ms - monotonic_ms();
            if (left <= 0) {
                return false;
            }
            timeout = static_cast<int>(left);
        }
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, timeout);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

int64_t monotonic_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

read_result read_exactly(int fd, void *buffer, size_t size, int64_t deadline_ms) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < size) {
        // What has arrived is taken at once; only an empty socket is waited
        // on, so that a request already there costs no poll.
        ssize_t got = recv(fd, bytes + done, size - done, MSG_DONTWAIT);
        if (got == 0) {
            return done == 0 ? read_result::closed : read_result::failed;
        }
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (errno != EAGAIN && errno != EINTR) {
            return read_result::failed;
        } else if (!wait_for(fd, POLLIN, deadline_ms)) {
            return read_result::timed_out;
        }
    }
    return read_result::complete;
}

read_result skip_exactly(int fd, size_t size, int64_t deadline_ms) {
    unsigned char scratch[4096];
    while (size > 0) {
        size_t piece = size < sizeof scratch ? size : sizeof scratch;
        read_result result = read_exactly(fd, scratch, piece, deadline_ms);
        if (result != read_result::complete) {
            return result == read_result::closed ? read_result::failed : result;
        }
        size -= piece;
    }
    return read_result::complete;
}

bool write_all(int fd, const void *buffer, size_t size, int64_t deadline_ms) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t sent = send(fd, bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        bool full = sent == 0 || errno == EAGAIN || errno == EINTR;
        if (!full || !wait_for(fd, POLLOUT, deadline_ms)) {
            return false;
        }
    }
    return true;
}

}  // namespace belquind
