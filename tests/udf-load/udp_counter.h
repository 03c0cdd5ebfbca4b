// SPDX-License-Identifier: MIT
// A UDP collector on 127.0.0.1 for load runs: it keeps no datagram, only
// counts them, in batches (recvmmsg) and behind a large receive buffer, so
// that it keeps up with many sending threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

struct udp_counter {
    int fd = -1;
    uint16_t port = 0;
    std::string prefix;  // what every datagram must begin with
    std::atomic<size_t> received{0};
    std::atomic<size_t> malformed{0};
    std::atomic<bool> stopping{false};
    std::thread receiver;
};

// Binds an ephemeral port and starts counting datagrams that begin with
// `prefix` (the others count as malformed).
bool open_udp_counter(udp_counter *counter, const std::string &prefix, std::string *error);

void close_udp_counter(udp_counter *counter);

// Waits until `expected` datagrams are in, or until none has come for
// `quiet`; returns the count then.
size_t wait_for_count(const udp_counter &counter, size_t expected, std::chrono::milliseconds quiet);

// Datagrams the kernel dropped at this port because its buffer was full.
size_t kernel_drops(uint16_t port);
