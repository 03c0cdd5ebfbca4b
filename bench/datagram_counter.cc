// SPDX-License-Identifier: MIT
#include "datagram_counter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int BATCH = 64;
constexpr int RECEIVE_BUFFER_BYTES = 8 << 20;
// Bounds how long close_counter waits for a sleeping drain to notice the stop flag.
constexpr int POLL_MS = 100;

void drain(datagram_counter *counter) {
    // One set per drain thread, 64 x 2048 = 128 KiB kept off its stack. The contents are never
    // read, and a longer datagram counts as 2048 bytes.
    static thread_local char buffers[BATCH][2048];
    mmsghdr messages[BATCH];
    iovec pieces[BATCH];
    while (!counter->stopping.load(std::memory_order_relaxed)) {
        pollfd ready{counter->fd, POLLIN, 0};
        if (!counter->spinning && poll(&ready, 1, POLL_MS) <= 0) {
            continue;
        }
        // recvmmsg writes results into these headers, so they are rebuilt before each call.
        memset(messages, 0, sizeof messages);
        for (int i = 0; i < BATCH; ++i) {
            pieces[i] = {buffers[i], sizeof buffers[i]};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Must not block, or a spinning drain could miss the stop flag. An empty socket gives -1,
        // which skips the loop and the addition below.
        const int received = recvmmsg(counter->fd, messages, BATCH, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < received; ++i) {
            counter->bytes += messages[i].msg_len;
            counter->last_size = messages[i].msg_len;
        }
        if (received > 0) {
            // Added last, so a reader who sees the new count also sees its bytes and last size.
            counter->datagrams += static_cast<uint64_t>(received);
        }
    }
}

bool start(datagram_counter *counter) {
    setsockopt(counter->fd, SOL_SOCKET, SO_RCVBUF, &RECEIVE_BUFFER_BYTES,
               sizeof RECEIVE_BUFFER_BYTES);
    counter->drain = std::thread(drain, counter);
    return true;
}

}  // namespace

bool open_udp_counter(datagram_counter *counter, uint16_t port) {
    counter->fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname runs after bind to replace a requested port 0 with the one the kernel picked.
    if (counter->fd < 0 ||
        bind(counter->fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(counter->fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return false;
    }
    counter->port = ntohs(address.sin_port);
    return start(counter);
}

bool open_unix_counter(datagram_counter *counter, const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating NUL needs a byte.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A leftover socket file would make bind fail.
    unlink(path.c_str());
    counter->fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (counter->fd < 0 ||
        bind(counter->fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        return false;
    }
    return start(counter);
}

// Joins before closing, so the drain never touches a closed or reused descriptor. Also works after
// a failed open or a second call.
void close_counter(datagram_counter *counter) {
    counter->stopping = true;
    if (counter->drain.joinable()) {
        counter->drain.join();
    }
    if (counter->fd >= 0) {
        close(counter->fd);
        counter->fd = -1;
    }
}
