// SPDX-License-Identifier: MIT
#include "udp_counter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "loopback_udp.h"

namespace {

// Counts UDP datagrams on a thread of its own and sorts them by whether they begin with an
// expected prefix. Opening binds the socket and starts that thread, which adds to two atomic
// counters; a waiting caller only polls them. Closing raises a stop flag, joins the thread and
// then closes the socket. Kernel drops are read separately from /proc/net/udp.
constexpr int RECEIVE_BUFFER_BYTES = 128 * 1024 * 1024;
constexpr unsigned int BATCH = 256;
constexpr size_t DATAGRAM_ROOM = 2048;  // the logger sends at most 1024 bytes
constexpr int POLL_MS = 50;

void count_batches(udp_counter *counter) {
    std::vector<char> buffers(BATCH * DATAGRAM_ROOM);
    std::vector<iovec> pieces(BATCH);
    std::vector<mmsghdr> messages(BATCH);
    for (unsigned int i = 0; i < BATCH; ++i) {
        // Message i writes into its own 2048-byte slot. The headers keep raw pointers into these
        // vectors, so none may be resized once the loop runs.
        pieces[i] = {buffers.data() + i * DATAGRAM_ROOM, DATAGRAM_ROOM};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    while (!counter->stopping) {
        struct pollfd ready {
            counter->fd, POLLIN, 0
        };
        // The timeout bounds how long a quiet receiver takes to notice `stopping`.
        if (poll(&ready, 1, POLL_MS) <= 0) {
            continue;
        }
        int got = recvmmsg(counter->fd, messages.data(), BATCH, MSG_DONTWAIT, nullptr);
        // A failed call returns -1, so the loop body is skipped and polling resumes.
        for (int i = 0; i < got; ++i) {
            const char *data = buffers.data() + static_cast<size_t>(i) * DATAGRAM_ROOM;
            bool well_formed = messages[i].msg_len >= counter->prefix.size() &&
                               memcmp(data, counter->prefix.data(), counter->prefix.size()) == 0;
            (well_formed ? counter->received : counter->malformed)++;
        }
    }
}

}  // namespace

bool open_udp_counter(udp_counter *counter, const std::string &prefix, std::string *error) {
    counter->prefix = prefix;
    counter->fd = open_loopback_udp(RECEIVE_BUFFER_BYTES, &counter->port);
    if (counter->fd < 0) {
        *error = std::string("cannot bind a UDP socket on 127.0.0.1: ") + strerror(errno);
        return false;
    }
    // The thread reads prefix and fd without a lock, so both are set before it starts.
    counter->receiver = std::thread(count_batches, counter);
    return true;
}

void close_udp_counter(udp_counter *counter) {
    counter->stopping = true;
    if (counter->receiver.joinable()) {
        // Joined before the close, so the thread never polls a closed or reused descriptor.
        counter->receiver.join();
    }
    if (counter->fd >= 0) {
        close(counter->fd);
        counter->fd = -1;
    }
}

size_t wait_for_count(const udp_counter &counter, size_t expected,
                      std::chrono::milliseconds quiet) {
    size_t last = counter.received;
    auto last_change = std::chrono::steady_clock::now();
    while (last < expected && std::chrono::steady_clock::now() - last_change < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        size_t now = counter.received;
        if (now != last) {
            last = now;
            // Each arrival restarts the quiet period, so a slow but steady stream is not cut off.
            last_change = std::chrono::steady_clock::now();
        }
    }
    return last;
}

size_t kernel_drops(uint16_t port) {
    // /proc/net/udp: "sl local_address rem_address st ... drops", the local
    // address as hex "0100007F:PORT".
    char local[32];
    snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, field;
        fields >> slot >> address;
        if (address != local) {
            continue;
        }
        // The extraction that fails at the line's end leaves `field` holding the last column.
        while (fields >> field) {
        }
        return std::stoul(field);
    }
    return 0;
}
