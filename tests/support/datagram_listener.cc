// SPDX-License-Identifier: MIT
#include "datagram_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ports.h"

namespace test_support {

namespace {

// Receives datagrams on a loopback UDP or unix socket, through a background thread or directly in
// the caller. The open functions bind the socket and hand over to start, which sizes the receive
// buffer and launches keep_loop, count_loop or, for drain, no thread. keep_loop passes datagrams
// to take_datagrams through a mutex-guarded vector and a condition variable, while count_loop
// shares atomics that wait_for_count polls. The drain readers take from the socket themselves and
// would compete with a running thread. close_listener must run before a listener with a thread is
// destroyed, because destroying a joinable std::thread terminates the process.
constexpr int LARGE_RECEIVE_BUFFER_BYTES = 128 * 1024 * 1024;
// Bounds how long an idle thread blocks before it looks at stopping again, so close_listener waits
// about 50 ms for it at most.
constexpr int POLL_MS = 50;
constexpr unsigned int BATCH = 256;
constexpr size_t DATAGRAM_ROOM = 2048;  // the programs send at most 1024 bytes
constexpr size_t LARGEST_DATAGRAM = 65536;
constexpr auto MARKER_TIMEOUT = std::chrono::seconds(10);
// Never the start of a syslog frame ("<") nor of a statsd line.
constexpr char MARKER[] = "\x7fzt-udf-test-marker";

// sizeof MARKER includes the terminating zero, which send_marker does not send either. The lengths
// must match exactly, so a datagram that merely begins with the marker is still kept.
bool is_marker(const char *data, ssize_t length) {
    return length == static_cast<ssize_t>(sizeof MARKER - 1) &&
           memcmp(data, MARKER, sizeof MARKER - 1) == 0;
}

// Waits up to `timeout_ms` for something to read; the count mode's
// spinning thread does not wait at all.
bool readable(const datagram_listener &listener, int timeout_ms) {
    pollfd ready{listener.fd, POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both read as "nothing there". A socket error also makes
    // poll return 1, so callers must still cope with a failing recv.
    return poll(&ready, 1, timeout_ms) > 0;
}

void keep_loop(datagram_listener *listener) {
    std::vector<char> buffer(LARGEST_DATAGRAM);
    while (!listener->stopping.load()) {
        if (!readable(*listener, POLL_MS)) {
            continue;
        }
        const ssize_t got = recv(listener->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            continue;
        }
        // Taken only after recv, so the lock is never held while waiting for the socket.
        const std::lock_guard<std::mutex> lock(listener->mutex);
        if (is_marker(buffer.data(), got)) {
            listener->markers_seen++;
        } else {
            listener->kept.emplace_back(buffer.data(), static_cast<size_t>(got));
        }
        // Markers notify too, because take_datagrams waits on this one condition variable twice:
        // first for kept to fill, then for markers_seen to rise.
        listener->arrived.notify_all();
    }
}

void count_loop(datagram_listener *listener) {
    // A reference into the listener, read without a lock for as long as the thread runs, so the
    // options must not change until close_listener has joined it.
    const std::string &prefix = listener->options.prefix;
    std::vector<char> buffers(BATCH * DATAGRAM_ROOM);
    std::vector<iovec> pieces(BATCH);
    std::vector<mmsghdr> messages(BATCH);
    while (!listener->stopping.load(std::memory_order_relaxed)) {
        // When spinning, the poll is skipped and recvmmsg returns -1 at once on an empty queue, so
        // the loop comes straight back to the stopping check.
        if (!listener->options.spinning && !readable(*listener, POLL_MS)) {
            continue;
        }
        // The kernel writes into the message headers, so they are rebuilt for every batch. Slot i
        // starts at byte i * 2048, slot 3 for instance at 6144, and a longer datagram is cut to
        // its slot.
        for (unsigned int i = 0; i < BATCH; ++i) {
            pieces[i] = {buffers.data() + i * DATAGRAM_ROOM, DATAGRAM_ROOM};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // Takes what is queued now, up to 256 datagrams, without waiting for the batch to fill. On
        // -1 the loop below runs zero times.
        const int got = recvmmsg(listener->fd, messages.data(), BATCH, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < got; ++i) {
            const char *data = buffers.data() + static_cast<size_t>(i) * DATAGRAM_ROOM;
            const size_t size = messages[i].msg_len;
            // The size is compared first so that a short datagram is not matched against bytes an
            // earlier batch left in the slot. An empty prefix accepts every datagram.
            const bool well_formed =
                size >= prefix.size() && memcmp(data, prefix.data(), prefix.size()) == 0;
            (well_formed ? listener->datagrams : listener->malformed)++;
            listener->bytes += size;
            listener->last_size = size;
        }
    }
}

void start(datagram_listener *listener, const listener_options &options) {
    // Copied before the thread starts, since count_loop and send_marker read the options from the
    // listener and not from the caller's object.
    listener->options = options;
    const int bytes = options.receive_buffer_bytes;
    if (bytes > 0 &&
        setsockopt(listener->fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        // Without CAP_NET_ADMIN the kernel caps the size at rmem_max instead.
        setsockopt(listener->fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // Cleared before the thread exists; otherwise a listener that was closed and opened again
    // would have its new thread leave at once.
    listener->stopping = false;
    if (options.mode == listen_mode::keep) {
        listener->receiver = std::thread(keep_loop, listener);
    } else if (options.mode == listen_mode::count) {
        listener->receiver = std::thread(count_loop, listener);
    }
}

sockaddr_un unix_address(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating zero as well, so the path must be shorter than sun_path.
    // open_unix_listener checks that before it calls this.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Sends the marker to the listener's own address from a socket of its kind.
bool send_marker(const datagram_listener &listener) {
    // A non-empty path marks a unix listener; for UDP the family comes from the stored ipv6
    // option, which must therefore agree with the bound socket.
    const bool is_unix = !listener.path.empty();
    const bool ipv6 = !is_unix && listener.options.ipv6;
    const int fd =
        socket(is_unix ? AF_UNIX : (ipv6 ? AF_INET6 : AF_INET), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ssize_t sent = -1;
    if (is_unix) {
        const sockaddr_un address = unix_address(listener.path);
        sent = sendto(fd, MARKER, sizeof MARKER - 1, 0,
                      reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } else if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(listener.port);
        address.sin6_addr = in6addr_loopback;
        sent = sendto(fd, MARKER, sizeof MARKER - 1, 0,
                      reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sent = sendto(fd, MARKER, sizeof MARKER - 1, 0,
                      reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    close(fd);
    return sent == static_cast<ssize_t>(sizeof MARKER - 1);
}

}  // namespace

listener_options keep_all() {
    listener_options options;
    options.mode = listen_mode::keep;
    options.receive_buffer_bytes = LARGE_RECEIVE_BUFFER_BYTES;
    return options;
}

listener_options count_all(const std::string &prefix) {
    listener_options options;
    options.mode = listen_mode::count;
    options.receive_buffer_bytes = LARGE_RECEIVE_BUFFER_BYTES;
    options.prefix = prefix;
    return options;
}

bool open_udp_listener(datagram_listener *listener, const listener_options &options,
                       std::string *error) {
    listener->fd = options.ipv6 ? open_loopback_udp6(0, 0, &listener->port)
                                : open_loopback_udp(0, &listener->port);
    if (listener->fd < 0) {
        *error = std::string("cannot bind a UDP socket on ") +
                 (options.ipv6 ? "::1" : "127.0.0.1") + ": " + strerror(errno);
        return false;
    }
    start(listener, options);
    return true;
}

bool open_udp6_listener(datagram_listener *listener, uint16_t port, const listener_options &options,
                        std::string *error) {
    listener->fd = open_loopback_udp6(0, port, &listener->port);
    if (listener->fd < 0) {
        *error = "cannot bind a UDP socket on ::1: " + std::string(strerror(errno));
        return false;
    }
    listener_options on_ipv6 = options;
    on_ipv6.ipv6 = true;
    start(listener, on_ipv6);
    return true;
}

bool open_unix_listener(datagram_listener *listener, const std::string &path,
                        const listener_options &options, std::string *error) {
    if (path.size() >= sizeof sockaddr_un{}.sun_path) {
        *error = "unix socket path too long: " + path;
        return false;
    }
    const sockaddr_un address = unix_address(path);
    // bind fails with EADDRINUSE when the path exists, for instance as the socket file of an
    // earlier listener, which close_listener leaves in place.
    unlink(path.c_str());
    listener->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listener->fd < 0 ||
        bind(listener->fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        *error = "cannot bind a unix datagram socket at " + path + ": " + strerror(errno);
        // Called after the message is built, because close may change errno. No thread runs yet,
        // so this only closes the descriptor if there is one.
        close_listener(listener);
        return false;
    }
    listener->path = path;
    start(listener, options);
    return true;
}

void close_listener(datagram_listener *listener) {
    // The order matters: the flag ends the loop, join waits for it, and only then is the
    // descriptor closed, so the thread never reads from a number that has been reused. Resetting
    // fd to -1 makes a second call do nothing.
    listener->stopping = true;
    if (listener->receiver.joinable()) {
        listener->receiver.join();
    }
    if (listener->fd >= 0) {
        close(listener->fd);
        listener->fd = -1;
    }
}

std::vector<std::string> take_datagrams(datagram_listener *listener, size_t expected,
                                        std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(listener->mutex);
    // Whether this wait succeeded is not checked: after a timeout the marker still flushes what
    // has been sent, and the caller gets fewer datagrams than expected.
    listener->arrived.wait_for(lock, timeout, [&] { return listener->kept.size() >= expected; });
    lock.unlock();
    // The queue of one socket keeps the order of arrival, so once the marker
    // is through, so is everything that was sent before it.
    if (send_marker(*listener)) {
        // The count runs on across calls, so a late marker from a call that timed out cannot
        // satisfy this one: the second call awaits 2, and the late first marker only brings
        // markers_seen to 1.
        const uint64_t awaited = ++listener->markers_sent;
        lock.lock();
        listener->arrived.wait_for(lock, MARKER_TIMEOUT,
                                   [&] { return listener->markers_seen >= awaited; });
    } else {
        lock.lock();
    }
    std::vector<std::string> taken;
    taken.swap(listener->kept);
    return taken;
}

size_t wait_for_count(const datagram_listener &listener, size_t expected,
                      std::chrono::milliseconds quiet) {
    size_t last = listener.datagrams;
    auto last_change = std::chrono::steady_clock::now();
    // The quiet time runs from the last change, not from the start: with quiet at 2 s, one
    // datagram a second keeps this waiting until expected is reached. Malformed datagrams do not
    // extend it, and the result may exceed expected.
    while (last < expected && std::chrono::steady_clock::now() - last_change < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
        const size_t now = listener.datagrams;
        if (now != last) {
            last = now;
            last_change = std::chrono::steady_clock::now();
        }
    }
    return last;
}

std::vector<std::string> queued_datagrams(const datagram_listener &listener) {
    std::vector<std::string> datagrams;
    std::vector<char> buffer(LARGEST_DATAGRAM);
    ssize_t n = 0;
    // An empty datagram is valid and gives 0, so only a negative result, as from an empty queue,
    // ends the loop.
    while ((n = recv(listener.fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0) {
        datagrams.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    return datagrams;
}

std::vector<std::string> receive_datagrams(const datagram_listener &listener,
                                           double first_timeout_seconds, double quiet_seconds) {
    std::vector<std::string> datagrams;
    std::string datagram;
    double wait = first_timeout_seconds;
    while (receive_datagram(listener, &datagram, static_cast<int>(wait * 1000))) {
        datagrams.push_back(datagram);
        // From the second datagram on, the shorter or longer quiet time applies, and it starts
        // anew after each one.
        wait = quiet_seconds;
    }
    return datagrams;
}

bool receive_datagram(const datagram_listener &listener, std::string *datagram, int timeout_ms) {
    if (!readable(listener, timeout_ms)) {
        return false;
    }
    std::vector<char> buffer(LARGEST_DATAGRAM);
    const ssize_t got = recv(listener.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) {
        return false;
    }
    datagram->assign(buffer.data(), static_cast<size_t>(got));
    return true;
}

size_t kernel_drops(uint16_t port) {
    // /proc/net/udp: "sl local_address rem_address st ... drops", the local
    // address as hex "0100007F:PORT".
    char local[32];
    // The port is four upper-case hex digits, so 5353 becomes "0100007F:14E9". Only IPv4 sockets
    // are in this table, hence a listener on ::1 is not found.
    snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string address;
        std::string field;
        fields >> slot >> address;
        if (address != local) {
            continue;
        }
        // Reads to the end of the line. The last, failing read leaves field as it was, so it holds
        // the final column, the drops.
        while (fields >> field) {
        }
        return std::stoul(field);
    }
    // No row matches once the socket is closed, so ask before close_listener.
    return 0;
}

}  // namespace test_support
