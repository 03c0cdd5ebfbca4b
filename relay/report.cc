// SPDX-License-Identifier: MIT
#include "report.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api_address.h"
#include "outcome.h"
#include "secret_arguments.h"
#include "syslog_datagram.h"

namespace belquin {

// A look-up that glibc's resolver thread may still write into after the
// reports gave up on it: allocated, and left to that thread then.
struct statsd_lookup {
    struct gaicb request;
    struct addrinfo hints;
    char host[NI_MAXHOST];
};

namespace {

constexpr long NANOSECONDS_PER_SECOND = 1000000000L;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000L;

// Calls emit(argument) for each pass-through argument that the result line
// shows, in order.
template <typename emitter>
void for_each_logged_argument(int split_count, char **split_vector, int insecure, emitter emit) {
    // Element 0 is the split element and is not shown.
    int index = 1;
    while (index < split_count) {
        // A positive result is the number of elements to skip, counted from this one: 2 at index 3
        // continues at index 5. With insecure set nothing is left out.
        int left_out = insecure == 0 ? elements_left_out_of_log(split_vector[index]) : 0;
        if (left_out > 0) {
            index += left_out;
            continue;
        }
        emit(split_vector[index]);
        index += 1;
    }
}

// The bytes below 0x20 and 0x7f: rsyslog writes them as '#' and three
// octal digits (a line end as #012), and so does the result line, so that
// one run makes one line whatever a user name holds.
bool is_control_byte(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

size_t escaped_length(const char *text) {
    size_t length = 0;
    for (const char *at = text; *at != '\0'; ++at) {
        length += is_control_byte(*at) ? 4 : 1;
    }
    return length;
}

char *write_escaped(char *out, const char *text) {
    for (const char *at = text; *at != '\0'; ++at) {
        auto byte = static_cast<unsigned char>(*at);
        if (is_control_byte(*at)) {
            *out++ = '#';
            *out++ = static_cast<char>('0' + ((byte >> 6U) & 7U));
            *out++ = static_cast<char>('0' + ((byte >> 3U) & 7U));
            *out++ = static_cast<char>('0' + (byte & 7U));
        } else {
            *out++ = *at;
        }
    }
    return out;
}

void send_text(int fd, const char *text, const struct sockaddr_storage &destination,
               socklen_t destination_length) {
    // A lost datagram costs one sample; the run's answer matters more.
    (void)sendto(fd, text, strlen(text), MSG_DONTWAIT,
                 reinterpret_cast<const struct sockaddr *>(&destination), destination_length);
}

bool all_digits(const char *text) {
    return text[0] != '\0' && text[strspn(text, "0123456789")] == '\0';
}

bool is_ip_literal(const char *host) {
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

long milliseconds_until(const struct timespec &deadline) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (deadline.tv_sec - now.tv_sec) * 1000 +
           (deadline.tv_nsec - now.tv_nsec) / NANOSECONDS_PER_MILLISECOND;
}

bool is_numeric_statsd(const arguments &args, const char *host) {
    return args.noresolv != 0 || (is_ip_literal(host) && all_digits(args.port));
}

// The host to resolve: an IPv6 address without its brackets, in `bare`.
const char *statsd_host(const arguments &args, char *bare, size_t size) {
    return is_ipv6_literal(args.host, bare, size) ? bare : args.host;
}

struct addrinfo statsd_hints(bool numeric) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    if (numeric) {
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    }
    return hints;
}

// Starts getaddrinfo_a in glibc's resolver thread; nullptr with the
// resolver's code in *error when it could not start.
statsd_lookup *begin_look_up(const char *host, const char *port, int *error) {
    auto *lookup = static_cast<statsd_lookup *>(calloc(1, sizeof(statsd_lookup)));
    size_t host_length = strlen(host);
    if (lookup == nullptr || host_length >= sizeof lookup->host) {
        *error = lookup == nullptr ? EAI_MEMORY : EAI_NONAME;
        free(lookup);
        return nullptr;
    }
    memcpy(lookup->host, host, host_length + 1);
    lookup->hints = statsd_hints(false);
    lookup->request.ar_name = lookup->host;
    lookup->request.ar_service = port;
    lookup->request.ar_request = &lookup->hints;
    struct gaicb *requests[] = {&lookup->request};
    struct sigevent no_signal {};
    no_signal.sigev_notify = SIGEV_NONE;
    *error = getaddrinfo_a(GAI_NOWAIT, requests, 1, &no_signal);
    if (*error != 0) {
        free(lookup);
        return nullptr;
    }
    return lookup;
}

// Waits for the look-up until the deadline; returns gai_error's code,
// EAI_INPROGRESS while it still runs.
int wait_for_look_up(statsd_lookup *lookup, const struct timespec &deadline) {
    struct gaicb *requests[] = {&lookup->request};
    for (long left = milliseconds_until(deadline); left > 0; left = milliseconds_until(deadline)) {
        struct timespec wait {
            left / 1000, (left % 1000) * NANOSECONDS_PER_MILLISECOND
        };
        if (gai_suspend(requests, 1, &wait) != EAI_INTR) {
            break;
        }
    }
    return gai_error(&lookup->request);
}

// Releases a look-up that ended, or one that still runs: cancelled if glibc
// can, else left to the resolver thread, which owns the block then, until
// the process ends. Returns the resolver's code, EAI_AGAIN for one that did
// not end; *found is then to be freed.
int release_look_up(statsd_lookup *lookup, int error, struct addrinfo **found) {
    if (error == EAI_INPROGRESS) {
        int cancelled = gai_cancel(&lookup->request);
        if (cancelled == EAI_NOTCANCELED) {
            return EAI_AGAIN;
        }
        error = cancelled == EAI_ALLDONE ? gai_error(&lookup->request) : EAI_AGAIN;
    }
    *found = error == 0 ? lookup->request.ar_result : nullptr;
    free(lookup);
    return error;
}

// Waits for the look-up until the deadline and releases it.
int finish_look_up(statsd_lookup *lookup, const struct timespec &deadline,
                   struct addrinfo **found) {
    return release_look_up(lookup, wait_for_look_up(lookup, deadline), found);
}

// The destination from a resolver's answer, which it frees: the first IPv4
// address, else the first one. Returns 0 or EAI_FAMILY.
int take_destination(struct addrinfo *found, statsd_destination *destination) {
    const struct addrinfo *chosen = found;
    for (const struct addrinfo *at = found; at != nullptr; at = at->ai_next) {
        if (at->ai_family == AF_INET) {
            chosen = at;
            break;
        }
    }
    if (chosen == nullptr || chosen->ai_addrlen > sizeof destination->address) {
        freeaddrinfo(found);
        return EAI_FAMILY;
    }
    memcpy(&destination->address, chosen->ai_addr, chosen->ai_addrlen);
    destination->length = chosen->ai_addrlen;
    freeaddrinfo(found);
    return 0;
}

}  // namespace

// The result counts from an arbitrary point, so it is good for differences between two calls and
// not as a time of day.
struct timeval monotonic_now() {
    // Monotonic, so that a clock step during a run cannot produce a negative
    // time, which collectors reject.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timeval result {};
    result.tv_sec = now.tv_sec;
    // Division drops the rest below a microsecond: 1999 ns become 1.
    result.tv_usec = now.tv_nsec / 1000;
    return result;
}

// The microsecond difference may be negative and needs no borrow: from 1 s 900000 us to 2 s 100000
// us gives 1000.0 - 800.0 = 200 ms.
double elapsed_milliseconds(const struct timeval &start, const struct timeval &end) {
    int64_t seconds = static_cast<int64_t>(end.tv_sec) - static_cast<int64_t>(start.tv_sec);
    int64_t microseconds = static_cast<int64_t>(end.tv_usec) - static_cast<int64_t>(start.tv_usec);
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(microseconds) / 1000.0;
}

// start has to come from monotonic_now, as the end is read from the same clock.
double howlong(const struct timeval &start) {
    return elapsed_milliseconds(start, monotonic_now());
}

struct timespec report_deadline() {
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += REPORT_BUDGET_MS * NANOSECONDS_PER_MILLISECOND;
    deadline.tv_sec += deadline.tv_nsec / NANOSECONDS_PER_SECOND;
    deadline.tv_nsec %= NANOSECONDS_PER_SECOND;
    return deadline;
}

char *result_line_head(int split_count, char **split_vector, const arguments &args) {
    // Measured first and written into one block: with -i the head holds the
    // secrets, and a block grown by realloc would leave copies behind.
    const char *scheme = args.tls != 0 ? "https" : "http";
    size_t size = strlen(scheme) + strlen("://") + escaped_length(args.api_host) + 1 +
                  escaped_length(args.api_port) + 1;
    for_each_logged_argument(split_count, split_vector, args.insecure,
                             [&](const char *argument) { size += escaped_length(argument) + 2; });
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) {
        return nullptr;
    }
    char *end = text;
    end = write_escaped(end, scheme);
    end = write_escaped(end, "://");
    end = write_escaped(end, args.api_host);
    *end++ = ':';
    end = write_escaped(end, args.api_port);
    for_each_logged_argument(split_count, split_vector, args.insecure, [&](const char *argument) {
        *end++ = ' ';
        end = write_escaped(end, argument);
        *end++ = ' ';
    });
    *end = '\0';
    return text;
}

// explicit_bzero is used because a plain memset right before free may be optimised away. The
// length has to be taken while the text is still intact; null is accepted.
void wipe_and_free_text(char *text) {
    if (text != nullptr) {
        explicit_bzero(text, strlen(text));
        free(text);
    }
}

// head must not be null. The result belongs to the caller, who has to wipe it too, since it
// repeats the head. %g keeps six significant digits, so 12.3456789 is shown as 12.3457.
char *result_line_text(const char *head, int request_status, double elapsed_ms) {
    // One block of the measured size, like the head it copies.
    int length =
        snprintf(nullptr, 0, "%s time: %g ms, status: %i", head, elapsed_ms, request_status);
    // A formatting error gives size 0, which skips the allocation and leads to a null result.
    size_t size = length >= 0 ? static_cast<size_t>(length) + 1 : 0;
    char *text = size > 0 ? static_cast<char *>(malloc(size)) : nullptr;
    if (text != nullptr) {
        snprintf(text, size, "%s time: %g ms, status: %i", head, elapsed_ms, request_status);
    }
    return text;
}

void log_result(const char *head, int request_status, double elapsed_ms, const arguments &args) {
    char *line = head != nullptr ? result_line_text(head, request_status, elapsed_ms) : nullptr;
    size_t length = 0;
    // What openlog("radius-debug", LOG_PID, facility) and syslog(level,
    // "%s", line) would send.
    char *datagram = line != nullptr ? syslog_datagram(args.facility | args.level, "radius-debug",
                                                       getpid(), time(nullptr), line, &length)
                                     : nullptr;
    if (datagram != nullptr) {
        (void)send_syslog_datagram(SYSLOG_SOCKET, datagram, length);
    }
    wipe_and_free_text(datagram);
    wipe_and_free_text(line);
}

// Returns the length without the null, as snprintf does. 12.5 gives "ntlm_auth.time:12.5|ms" and a
// newline.
int statsd_timing_text(double elapsed_ms, char *text, size_t size) {
    return snprintf(text, size, "ntlm_auth.time:%g|ms\n", elapsed_ms);
}

const char *statsd_counter_text(int request_status) {
    // Tested before the general check, because 15 is above 0 as well and would otherwise count as
    // a failure.
    if (request_status == REQUEST_STATUS_TIMEOUT) {
        return "ntlm_auth.timeout:1|c\n";
    }
    if (request_status > 0) {
        return "ntlm_auth.failures:1|c\n";
    }
    // Status 0 has no counter, and send_statsd then sends the timing alone.
    return nullptr;
}

statsd_lookup *start_statsd_lookup(const arguments &args) {
    char bare[INET6_ADDRSTRLEN];
    const char *host = statsd_host(args, bare, sizeof bare);
    int error = 0;
    return is_numeric_statsd(args, host) ? nullptr : begin_look_up(host, args.port, &error);
}

// The statsd collector's address: IPv4 when the host has one, else IPv6.
// A numeric host and port are read at once; a name is looked up, by the
// look-up started earlier if there is one, until the deadline. Returns 0
// or the resolver's code.
int resolve_statsd_destination(const arguments &args, statsd_lookup *lookup,
                               const struct timespec &deadline, statsd_destination *destination) {
    char bare[INET6_ADDRSTRLEN];
    const char *host = statsd_host(args, bare, sizeof bare);
    struct addrinfo *found = nullptr;
    int error = 0;
    if (is_numeric_statsd(args, host)) {
        struct addrinfo hints = statsd_hints(true);
        error = getaddrinfo(host, args.port, &hints, &found);
    } else {
        if (lookup == nullptr) {
            lookup = begin_look_up(host, args.port, &error);
        }
        error = lookup != nullptr ? finish_look_up(lookup, deadline, &found) : error;
    }
    return error != 0 ? error : take_destination(found, destination);
}

int poll_statsd_lookup(statsd_lookup **lookup, const struct timespec &deadline,
                       statsd_destination *destination) {
    int error = wait_for_look_up(*lookup, deadline);
    if (error == EAI_INPROGRESS) {
        return error;
    }
    struct addrinfo *found = nullptr;
    error = release_look_up(*lookup, error, &found);
    *lookup = nullptr;
    return error != 0 ? error : take_destination(found, destination);
}

void abandon_statsd_lookup(statsd_lookup *lookup) {
    if (lookup != nullptr) {
        struct addrinfo *found = nullptr;
        if (release_look_up(lookup, gai_error(&lookup->request), &found) == 0) {
            freeaddrinfo(found);
        }
    }
}

int send_statsd_to(const statsd_destination &destination, int request_status, double elapsed_ms) {
    int fd = socket(destination.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    // "%g" of any double fits comfortably.
    char timing[64];
    statsd_timing_text(elapsed_ms, timing, sizeof timing);
    send_text(fd, timing, destination.address, destination.length);
    const char *counter = statsd_counter_text(request_status);
    if (counter != nullptr) {
        send_text(fd, counter, destination.address, destination.length);
    }
    close(fd);
    return 0;
}

void send_statsd(int request_status, double elapsed_ms, const arguments &args,
                 statsd_lookup *lookup, const struct timespec &deadline) {
    statsd_destination destination{};
    int error = resolve_statsd_destination(args, lookup, deadline, &destination);
    if (error != 0) {
        fprintf(stderr, "getaddrinfo error: %s", gai_strerror(error));
        return;
    }
    int failure = send_statsd_to(destination, request_status, elapsed_ms);
    if (failure != 0) {
        fprintf(stderr, "cannot contact %s:%s: %s\n", args.host, args.port, strerror(-failure));
    }
}

}  // namespace belquin
