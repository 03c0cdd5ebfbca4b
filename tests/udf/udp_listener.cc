// SPDX-License-Identifier: MIT
#include "udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_udp.h"

namespace {

// Tens of thousands of small datagrams must fit even if the thread falls
// behind: every small skb costs about a kilobyte of receive buffer.
constexpr int RECEIVE_BUFFER_BYTES = 128 * 1024 * 1024;
// Longest wait in one poll before the receiving thread looks at stopping again, so closing an idle
// listener takes about 50 ms at worst.
constexpr int POLL_MS = 50;
constexpr auto MARKER_TIMEOUT = std::chrono::seconds(10);
// Never the start of a syslog frame, which begins with "<".
constexpr char MARKER[] = "\x7fzt-udf-test-marker";

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The length is compared first, so memcmp reads only bytes that were received. The minus one
// leaves out the literal's terminating zero, which send_marker does not send either.
bool is_marker(const char *data, ssize_t length) {
    return length == static_cast<ssize_t>(sizeof MARKER - 1) &&
           memcmp(data, MARKER, sizeof MARKER - 1) == 0;
}

void receive_loop(udp_listener *listener) {
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv never cuts a datagram
    // short.
    std::vector<char> buffer(65536);
    while (!listener->stopping.load()) {
        pollfd ready = {listener->fd, POLLIN, 0};
        // A timeout (0) and an error (-1) both lead back to the check of stopping.
        if (poll(&ready, 1, POLL_MS) <= 0) {
            continue;
        }
        ssize_t got = recv(listener->fd, buffer.data(), buffer.size(), 0);
        // Only errors are skipped: an empty datagram gives 0 and is stored as an empty string.
        if (got < 0) {
            continue;
        }
        // Taken only after recv, so take_datagrams can get the mutex while this thread waits for
        // traffic.
        std::lock_guard<std::mutex> lock(listener->mutex);
        if (is_marker(buffer.data(), got)) {
            listener->markers_seen++;
        } else {
            listener->datagrams.emplace_back(buffer.data(), static_cast<size_t>(got));
        }
        listener->arrived.notify_all();
    }
}

bool send_marker(const udp_listener &listener) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address = loopback_address(listener.port);
    ssize_t sent = sendto(fd, MARKER, sizeof MARKER - 1, 0, reinterpret_cast<sockaddr *>(&address),
                          sizeof address);
    close(fd);
    return sent == static_cast<ssize_t>(sizeof MARKER - 1);
}

}  // namespace

bool open_udp_listener(udp_listener *listener, std::string *error) {
    listener->fd = open_loopback_udp(RECEIVE_BUFFER_BYTES, &listener->port);
    if (listener->fd < 0) {
        *error = std::string("cannot bind a UDP socket on 127.0.0.1: ") + strerror(errno);
        return false;
    }
    listener->stopping = false;
    // Started last, because the thread reads fd and stopping at once.
    listener->receiver = std::thread(receive_loop, listener);
    return true;
}

// The thread is joined before the descriptor is closed, otherwise it could poll a number that is
// closed or already reused. A second call finds nothing to join and fd at -1, so it does nothing.
void close_udp_listener(udp_listener *listener) {
    listener->stopping = true;
    if (listener->receiver.joinable()) {
        listener->receiver.join();
    }
    if (listener->fd >= 0) {
        close(listener->fd);
        listener->fd = -1;
    }
}

std::vector<std::string> take_datagrams(udp_listener *listener, size_t expected,
                                        std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(listener->mutex);
    // The result is ignored on purpose: after a timeout the call goes on and returns whatever has
    // come in.
    listener->arrived.wait_for(lock, timeout,
                               [&] { return listener->datagrams.size() >= expected; });
    lock.unlock();
    // The queue of one socket keeps the order of arrival, so once the marker
    // is through, so is everything that was sent before it.
    if (send_marker(*listener)) {
        // Markers are counted, not flagged. If the first call gave up before its marker arrived,
        // the second awaits 2, and the late marker, raising markers_seen to 1, does not end that
        // wait.
        uint64_t awaited = ++listener->markers_sent;
        lock.lock();
        listener->arrived.wait_for(lock, MARKER_TIMEOUT,
                                   [&] { return listener->markers_seen >= awaited; });
    } else {
        lock.lock();
    }
    std::vector<std::string> taken;
    // Swapped under the mutex, which leaves the listener an empty vector for the next call.
    taken.swap(listener->datagrams);
    return taken;
}

uint16_t closed_udp_port() {
    uint16_t port = 0;
    int fd = open_loopback_udp(0, &port);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}
