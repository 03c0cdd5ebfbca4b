// SPDX-License-Identifier: MIT
#include "report.h"

#include <netdb.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "outcome.h"
#include "secret_arguments.h"

namespace belquin {

namespace {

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

// Sends the text as one datagram, without its terminating null.
void send_text(int fd, const char *text, const struct addrinfo *destination) {
    // A lost datagram costs one sample; the run's answer matters more.
    (void)sendto(fd, text, strlen(text), 0, destination->ai_addr, destination->ai_addrlen);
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

char *result_line_head(int split_count, char **split_vector, const arguments &args) {
    // Measured first and written into one block: with -i the head holds the
    // secrets, and a block grown by realloc would leave copies behind.
    const char *scheme = args.tls != 0 ? "https" : "http";
    int address_length = snprintf(nullptr, 0, "%s://%s:%s", scheme, args.api_host, args.api_port);
    if (address_length < 0) {
        return nullptr;
    }
    size_t size = static_cast<size_t>(address_length) + 1;
    // Counts a space on either side of each argument. The second pass must select the same
    // arguments with the same spacing, or it would write past the block.
    for_each_logged_argument(split_count, split_vector, args.insecure,
                             [&](const char *argument) { size += strlen(argument) + 2; });
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) {
        return nullptr;
    }
    // snprintf returns the length without the null, so end points at the terminator, and the first
    // argument's space overwrites it.
    char *end = text + snprintf(text, size, "%s://%s:%s", scheme, args.api_host, args.api_port);
    for_each_logged_argument(split_count, split_vector, args.insecure, [&](const char *argument) {
        size_t length = strlen(argument);
        *end++ = ' ';
        memcpy(end, argument, length);
        end += length;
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

// Logs nothing when the head is null or the line cannot be built. It wipes the line it made
// itself; the head stays with the caller.
void log_result(const char *head, int request_status, double elapsed_ms, const arguments &args) {
    char *line = head != nullptr ? result_line_text(head, request_status, elapsed_ms) : nullptr;
    if (line == nullptr) {
        return;
    }
    // The facility is set here as the default for the connection, so syslog below is given the
    // level alone.
    openlog("radius-debug", LOG_PID, args.facility);
    // The line holds the user's arguments: it travels as data, never as a
    // format.
    syslog(args.level, "%s", line);
    closelog();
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

// Errors are written to stderr and not returned, so they leave the run's exit status as it is. The
// timing goes out for each outcome, the counter as a second datagram.
void send_statsd(int request_status, double elapsed_ms, const arguments &args) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = 0;
    // With these flags getaddrinfo does no lookup and fails for anything but a numeric address and
    // port, so even localhost is refused.
    if (args.noresolv != 0) {
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    }
    struct addrinfo *destinations = nullptr;
    // On failure there is no list to free, so the early return only reports the error.
    int error = getaddrinfo(args.host, args.port, &hints, &destinations);
    if (error != 0) {
        fprintf(stderr, "getaddrinfo error: %s", gai_strerror(error));
        return;
    }
    // Uses the first address of the list; the others are not tried.
    int fd = socket(destinations->ai_family, SOCK_DGRAM, 0);
    if (fd < 0) {
        fprintf(stderr, "cannot contact %s:%s: %s\n", args.host, args.port, strerror(errno));
        freeaddrinfo(destinations);
        return;
    }
    // "%g" of any double fits comfortably.
    char timing[64];
    statsd_timing_text(elapsed_ms, timing, sizeof timing);
    send_text(fd, timing, destinations);
    const char *counter = statsd_counter_text(request_status);
    if (counter != nullptr) {
        send_text(fd, counter, destinations);
    }
    close(fd);
    freeaddrinfo(destinations);
}

}  // namespace belquin
