// SPDX-License-Identifier: MIT
// The tests' own collectors: a datagram socket, UDP on 127.0.0.1 (or ::1) or a unix
// datagram socket such as a private /dev/log, read in one of three ways:
// - keep: a thread drains the socket into memory, so that bursts are not
//   lost, and the test takes what came (take_datagrams);
// - count: a thread counts what comes, in batches (recvmmsg), keeping no
//   datagram, for load runs and benchmarks (wait_for_count);
// - drain: no thread; the test reads what is queued when it asks
//   (queued_datagrams, receive_datagrams, receive_datagram).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

enum class listen_mode { keep, count, drain };

struct listener_options {
    listen_mode mode = listen_mode::drain;
    // Above 0: that much receive buffer, beyond rmem_max where the process
    // may (CAP_NET_ADMIN).
    int receive_buffer_bytes = 0;
    // count: datagrams that do not begin with it count as malformed.
    std::string prefix;
    // UDP: listen on ::1 instead of 127.0.0.1.
    bool ipv6 = false;
    // count: the thread never sleeps on the socket but asks it again and
    // again, taking a CPU. Senders then never pay for waking it, which on a
    // virtual machine costs microseconds and, depending on how fast they
    // send, sometimes and sometimes not.
    bool spinning = false;
};

struct datagram_listener {
    int fd = -1;
    uint16_t port = 0;  // UDP only
    std::string path;   // unix only
    listener_options options;
    std::thread receiver;  // keep and count
    std::atomic<bool> stopping{false};
    // keep
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> kept;  // guarded by mutex
    uint64_t markers_seen = 0;      // guarded by mutex
    uint64_t markers_sent = 0;      // touched by the test thread only
    // count
    std::atomic<uint64_t> datagrams{0};  // those that begin with the prefix
    std::atomic<uint64_t> malformed{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> last_size{0};
};

// keep, with room for tens of thousands of small datagrams should the
// thread fall behind: every small skb costs about a kilobyte of receive
// buffer.
listener_options keep_all();

// count, with the same room; datagrams not beginning with `prefix` count as
// malformed.
listener_options count_all(const std::string &prefix);

// Binds a port of the kernel's choice on 127.0.0.1 (::1 with the ipv6
// option) and, for keep and count, starts the thread.
bool open_udp_listener(datagram_listener *listener, const listener_options &options,
                       std::string *error);

// Binds UDP `port` of ::1 (0: a port of the kernel's choice), for instance
// the port of an IPv4 listener, so that a test can tell which family a
// sender picked; and, for keep and count, starts the thread.
bool open_udp6_listener(datagram_listener *listener, uint16_t port, const listener_options &options,
                        std::string *error);

// Binds a unix datagram socket at `path` (removed first if it exists) and,
// for keep and count, starts the thread.
bool open_unix_listener(datagram_listener *listener, const std::string &path,
                        const listener_options &options, std::string *error);

// Stops the thread and closes the socket; safe twice and on one never opened.
void close_listener(datagram_listener *listener);

// keep: waits until at least `expected` datagrams are in (or `timeout`
// passes), then sends a marker through the same socket queue and waits for
// it, so that every datagram sent before the call has been taken. Returns
// them in arrival order and forgets them.
std::vector<std::string> take_datagrams(datagram_listener *listener, size_t expected,
                                        std::chrono::milliseconds timeout);

// count: waits until `expected` datagrams are in, or until none has come
// for `quiet`; returns the count then.
size_t wait_for_count(const datagram_listener &listener, size_t expected,
                      std::chrono::milliseconds quiet);

// drain: every datagram queued so far; does not wait.
std::vector<std::string> queued_datagrams(const datagram_listener &listener);

// drain: waits up to first_timeout_seconds for the first datagram, then
// keeps reading until the socket has been quiet for quiet_seconds.
std::vector<std::string> receive_datagrams(const datagram_listener &listener,
                                           double first_timeout_seconds, double quiet_seconds);

// drain: the next datagram, waiting up to `timeout_ms`; false when none came.
bool receive_datagram(const datagram_listener &listener, std::string *datagram,
                      int timeout_ms = 2000);

// Datagrams the kernel dropped at this UDP port because its buffer was full.
size_t kernel_drops(uint16_t port);

}  // namespace test_support
