// SPDX-License-Identifier: MIT
// A UDP collector on 127.0.0.1 for the plug-in's integration tests: a thread
// drains the socket into memory so that bursts of datagrams are not lost.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct udp_listener {
    int fd = -1;
    uint16_t port = 0;
    std::thread receiver;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> datagrams;  // guarded by mutex
    uint64_t markers_seen = 0;           // guarded by mutex
    uint64_t markers_sent = 0;           // touched by the test thread only
};

// Binds an ephemeral port on 127.0.0.1 with a large receive buffer and starts
// the receiving thread.
bool open_udp_listener(udp_listener *listener, std::string *error);

void close_udp_listener(udp_listener *listener);

// Waits until at least `expected` datagrams are in (or `timeout` passes), then
// sends a marker through the same socket queue and waits for it, so that every
// datagram sent before the call has been counted. Returns them in arrival order
// and forgets them.
std::vector<std::string> take_datagrams(udp_listener *listener, size_t expected,
                                        std::chrono::milliseconds timeout);

// A port on 127.0.0.1 that nothing listens on: bound once, then released.
uint16_t closed_udp_port();
