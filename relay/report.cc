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

namespace {

// Words whose value, the next argument included, must not reach the log.
bool is_secret_argument(const char *argument) {
    return strncmp(argument, "--password", 10) == 0 || strncmp(argument, "--challenge", 11) == 0;
}

void write_arguments(FILE *stream, int split_count, char **split_vector, int insecure) {
    int index = 1;
    while (index < split_count) {
        if (insecure == 0 && is_secret_argument(split_vector[index])) {
            index += 2;
            continue;
        }
        fprintf(stream, " %s ", split_vector[index]);
        index += 1;
    }
}

void send_text(int fd, const char *text, const struct addrinfo *destination) {
    // A lost datagram costs one sample; the run's answer matters more.
    (void)sendto(fd, text, strlen(text), 0, destination->ai_addr, destination->ai_addrlen);
}

}  // namespace

struct timeval monotonic_now() {
    // Monotonic, so that a clock step during a run cannot produce a negative
    // time, which collectors reject.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timeval result {};
    result.tv_sec = now.tv_sec;
    result.tv_usec = now.tv_nsec / 1000;
    return result;
}

double elapsed_milliseconds(struct timeval start, struct timeval end) {
    int64_t seconds = static_cast<int64_t>(end.tv_sec) - static_cast<int64_t>(start.tv_sec);
    int64_t microseconds = static_cast<int64_t>(end.tv_usec) - static_cast<int64_t>(start.tv_usec);
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(microseconds) / 1000.0;
}

double howlong(struct timeval start) {
    return elapsed_milliseconds(start, monotonic_now());
}

char *result_line_head(int split_count, char **split_vector, arguments args) {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    if (stream == nullptr) {
        return nullptr;
    }
    fprintf(stream, "%s://%s:%s", args.tls != 0 ? "https" : "http", args.api_host, args.api_port);
    write_arguments(stream, split_count, split_vector, args.insecure);
    if (fclose(stream) != 0) {
        free(text);
        return nullptr;
    }
    return text;
}

char *result_line_text(const char *head, int request_status, double elapsed_ms) {
    char *text = nullptr;
    if (asprintf(&text, "%s time: %g ms, status: %i", head, elapsed_ms, request_status) < 0) {
        return nullptr;
    }
    return text;
}

void log_result(const char *head, int request_status, double elapsed_ms, arguments args) {
    char *line = head != nullptr ? result_line_text(head, request_status, elapsed_ms) : nullptr;
    if (line == nullptr) {
        return;
    }
    openlog("radius-debug", LOG_PID, args.facility);
    // The line holds the user's arguments: it travels as data, never as a
    // format.
    syslog(args.level, "%s", line);
    closelog();
    free(line);
}

int statsd_timing_text(double elapsed_ms, char *text, size_t size) {
    return snprintf(text, size, "ntlm_auth.time:%g|ms\n", elapsed_ms);
}

const char *statsd_counter_text(int request_status) {
    if (request_status == request_status_timeout) {
        return "ntlm_auth.timeout:1|c\n";
    }
    if (request_status > 0) {
        return "ntlm_auth.failures:1|c\n";
    }
    return nullptr;
}

void send_statsd(int request_status, double elapsed_ms, arguments args) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = 0;
    if (args.noresolv != 0) {
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    }
    struct addrinfo *destinations = nullptr;
    int error = getaddrinfo(args.host, args.port, &hints, &destinations);
    if (error != 0) {
        fprintf(stderr, "getaddrinfo error: %s", gai_strerror(error));
        return;
    }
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
