// SPDX-License-Identifier: MIT
// A collector that only counts: a thread drains a datagram socket (UDP on
// 127.0.0.1 or a unix datagram socket such as a private /dev/log) and keeps
// the number of datagrams, their bytes and the size of the last one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct datagram_counter {
    int fd = -1;
    uint16_t port = 0;  // UDP only
    std::atomic<uint64_t> datagrams{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> last_size{0};
    std::atomic<bool> stopping{false};
    // Set before opening: the drain never sleeps on the socket but asks it
    // again and again, taking a CPU. Senders then never pay for waking it,
    // which on a virtual machine costs microseconds and, depending on how
    // fast they send, sometimes and sometimes not.
    bool spinning = false;
    std::thread drain;
};

// UDP on 127.0.0.1, on `port` or, with 0, on a port the kernel picks.
bool open_udp_counter(datagram_counter *counter, uint16_t port);
// A unix datagram socket at `path` (removed first if it exists).
bool open_unix_counter(datagram_counter *counter, const std::string &path);
void close_counter(datagram_counter *counter);
