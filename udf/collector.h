// SPDX-License-Identifier: MIT
// The collector of one accepted configuration line, which all the line's
// records send to: its host and port as the line gives them, and, once the
// host is resolved, the address and the socket events go out on. A line
// whose host is a name that has not resolved yet is kept "waiting": it
// sends nothing, and its name is looked up again in the background
// (background_resolver.h) until it resolves and the collector is "ready".
//
// Rows, the status and the background resolver share a collector while its
// table is in use, so the fields that change after the load are read and
// written atomically: the resolver fills socket, addr and addrlen of a
// waiting collector and only then stores `state` ready (release); a row
// reads them only after it loaded `state` ready (acquire), and a ready
// collector never changes again.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace zt {

enum collector_state : int {
    collector_waiting = 0,
    collector_ready = 1,
};

// What a waiting collector's last look-up gave, in `error`: a resolver
// code (EAI_*, negative), the number of the error socket() failed with
// (positive), or NO_ANSWER_IN_TIME when the load's deadline passed before
// the resolver answered. 0 when nothing failed.
constexpr int NO_ANSWER_IN_TIME = EAI_INPROGRESS;

struct collector {
    int state;   // collector_state; atomic
    int socket;  // -1 while waiting; non-blocking, close-on-exec
    int addrlen;
    sockaddr_storage addr;
    int error;  // atomic; see NO_ANSWER_IN_TIME
    int tries;  // look-ups of the name since the load; atomic
    int line_number;
    uint16_t port;
    char *host;  // the "host=" value
};

// The line's "port=" value as a port number: decimal digits for 1 to
// 65535, or a UDP service name of the services database. 0 when it is
// neither: a number out of that range, or a name no service has.
// `*service_failure` is the error number of a services look-up that failed
// for another reason than a missing name (ENOMEM), else 0.
uint16_t port_number(const char *port, int *service_failure);

// Resolves `host` when it is a numeric IPv4 or IPv6 address, which takes
// no name server. Returns 0 with `*results` set (freeaddrinfo), EAI_NONAME
// when `host` is a name, or another resolver code.
int resolve_numeric_host(const char *host, uint16_t port, addrinfo **results);

// Opens the collector's socket for the first IPv4 address of `results`,
// else the first IPv6 one, trying the next when socket() fails, and stores
// socket, address and length. Returns 0, or the negative error number of
// the last socket() that failed (-EADDRNOTAVAIL when there was nothing to
// try); the collector is left as it was on failure.
int open_collector_socket(const addrinfo *results, collector *to);

// The text the status shows for a collector's `error`: the resolver's
// message, the socket's, or that the load stopped waiting.
const char *collector_error_text(int error);

// The shared fields, read and written as the header says.
inline int load_acquire(const int &field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
inline int load_relaxed(const int &field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
inline void store_release(int *field, int value) {
    __atomic_store_n(field, value, __ATOMIC_RELEASE);
}
inline void store_relaxed(int *field, int value) {
    __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

}  // namespace zt
