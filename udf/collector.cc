// SPDX-License-Identifier: MIT
#include "collector.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "name_lookup.h"

namespace zt {

namespace {

constexpr unsigned long LARGEST_PORT = 65535;

// Room for a services entry and its aliases.
constexpr size_t SERVICE_BUFFER_SIZE = 4096;

bool all_digits(const char *text) {
    for (const char *at = text; *at != '\0'; at++) {
        if (*at < '0' || *at > '9') {
            return false;
        }
    }
    return true;
}

// 1 to 65535 and nothing else: leading zeros are fine, a number past
// the range is never taken modulo 65536 as the resolver would.
uint16_t decimal_port(const char *digits) {
    unsigned long value = 0;
    for (const char *at = digits; *at != '\0'; at++) {
        value = value * 10 + static_cast<unsigned long>(*at - '0');
        if (value > LARGEST_PORT) {
            return 0;
        }
    }
    return static_cast<uint16_t>(value);
}

uint16_t service_port(const char *name, int *service_failure) {
    servent entry{};
    servent *found = nullptr;
    char buffer[SERVICE_BUFFER_SIZE];
    errno = 0;
    const int failure = getservbyname_r(name, "udp", &entry, buffer, sizeof buffer, &found);
    if (failure != 0) {
        *service_failure = failure;
        return 0;
    }
    if (found == nullptr) {
        // The services database may not have been readable at all.
        *service_failure = errno == ENOMEM ? ENOMEM : 0;
        return 0;
    }
    return ntohs(static_cast<uint16_t>(found->s_port));
}

// Events are dropped rather than waited for, and a collector's ICMP
// errors (port unreachable: the collector is down) are reported by the
// next send. Nothing is ever received on the socket, so its receive
// buffer, which also bounds its queue of ICMP errors, is the smallest.
void set_collector_options(int fd, int family) {
    const int on = 1;
    if (family == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    } else {
        setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    const int smallest = 1;  // the kernel rounds it up to its minimum
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
}

// One pass over `results` for addresses of `family`: 0 with the socket
// open, or the negative error number of the last socket() that failed
// (`failure` when none was tried).
int open_first_of_family(const addrinfo *results, int family, int failure, collector *to) {
    for (const addrinfo *result = results; result != nullptr; result = result->ai_next) {
        if (result->ai_family != family || result->ai_addrlen > sizeof to->addr) {
            continue;
        }
        // Close-on-exec: the server's child processes must not inherit it.
        const int fd = socket(result->ai_family, result->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              result->ai_protocol);
        if (fd == -1) {
            failure = -errno;
            continue;
        }
        set_collector_options(fd, family);
        memcpy(&to->addr, result->ai_addr, result->ai_addrlen);
        to->addrlen = static_cast<int>(result->ai_addrlen);
        to->socket = fd;
        return 0;
    }
    return failure;
}

}  // namespace

uint16_t port_number(const char *port, int *service_failure) {
    *service_failure = 0;
    if (port[0] == '\0') {
        return 0;
    }
    return all_digits(port) ? decimal_port(port) : service_port(port, service_failure);
}

int resolve_numeric_host(const char *host, uint16_t port, addrinfo **results) {
    char service[sizeof "65535"];
    snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    return getaddrinfo(host, service, &hints, results);
}

// IPv4 first: a name with both kinds of address goes to its IPv4 address,
// so that adding an AAAA record to a collector's name does not move where
// a line's events go.
int open_collector_socket(const addrinfo *results, collector *to) {
    const int failure = open_first_of_family(results, AF_INET, -EADDRNOTAVAIL, to);
    return failure == 0 ? 0 : open_first_of_family(results, AF_INET6, failure, to);
}

const char *collector_error_text(int error) {
    if (error == 0) {
        return nullptr;
    }
    if (error == NO_ANSWER_IN_TIME) {
        static_assert(LOAD_NAME_DEADLINE_MS == 1000, "the text names the deadline");
        return "no answer within 1 s";
    }
    if (error < 0) {
        return gai_strerror(error);
    }
    const char *description = strerrordesc_np(error);
    return description != nullptr ? description : "unknown error";
}

}  // namespace zt
