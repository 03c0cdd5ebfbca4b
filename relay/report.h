// SPDX-License-Identifier: MIT
// Result reporting: the elapsed time, the syslog result line and the statsd
// datagrams. Reporting never changes standard output or the exit status.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstddef>
#include <ctime>

#include "arguments.h"

namespace belquin {

// What the reports of one run may take together, after the reply is out:
// the statsd host is looked up until then, the syslog line goes at once or
// not at all, and nothing else waits. A run thus ends within the transfer's
// 2500 ms and this, whatever DNS, /dev/log and statsd do.
inline constexpr long REPORT_BUDGET_MS = 250;

// The end of the reports' budget, on the monotonic clock, from now.
struct timespec report_deadline();

// Monotonic time as seconds and microseconds, taken at the start of a run.
struct timeval monotonic_now();

// Milliseconds from start to end; the microsecond difference may be negative.
double elapsed_milliseconds(const struct timeval &start, const struct timeval &end);

// Milliseconds since start, on the monotonic clock.
double howlong(const struct timeval &start);

// The head of the syslog message of a run: the API address and the
// pass-through arguments, each with a space before and after it. Unless
// insecure, the secret arguments are left out (elements_left_out_of_log).
// Control bytes are written as rsyslog writes them, '#' and three octal
// digits (a line end as #012).
// Built before the transfer; with -i it holds the secrets, so release it
// with wipe_and_free_text. Returns a malloc'd text, or nullptr without
// memory.
char *result_line_head(int split_count, char **split_vector, const arguments &args);

// The whole syslog message: the head, the time and the request status.
// Returns a malloc'd text, or nullptr without memory.
char *result_line_text(const char *head, int request_status, double elapsed_ms);

// Overwrites a malloc'd text that may hold secrets, then frees it; nullptr
// is left alone.
void wipe_and_free_text(char *text);

// Writes the result line to syslog under the ident "radius-debug", with the
// process id, at args.facility and args.level, as glibc's syslog() would
// (syslog_datagram.h), but never waits: a line that cannot be sent at once
// is dropped. Writes nothing when the head could not be built.
void log_result(const char *head, int request_status, double elapsed_ms, const arguments &args);

// Writes the timing datagram into text (of the given size); returns its length
// as snprintf does.
int statsd_timing_text(double elapsed_ms, char *text, size_t size);

// The counter datagram for a request status, or nullptr when none is sent.
const char *statsd_counter_text(int request_status);

// A look-up of the statsd host by its name, running in glibc's resolver
// thread.
struct statsd_lookup;

// Starts looking up the statsd host and port when they are not numeric
// (nor under -n), so that the look-up runs while the transfer does;
// nullptr when there is nothing to look up, or it could not start (then
// send_statsd tries once more itself).
statsd_lookup *start_statsd_lookup(const arguments &args);

// Where the statsd datagrams go: the collector's address, resolved.
struct statsd_destination {
    struct sockaddr_storage address;
    socklen_t length;
};

// Resolves args.host and args.port as send_statsd does, waiting for a name
// until the deadline. Returns 0, or the resolver's EAI code. Takes the
// look-up that start_statsd_lookup made, or nullptr.
int resolve_statsd_destination(const arguments &args, statsd_lookup *lookup,
                               const struct timespec &deadline, statsd_destination *destination);

// For a caller that keeps a look-up across runs (belquind): waits for it
// until the deadline. EAI_INPROGRESS while it still runs: *lookup stays
// the caller's, to ask again later or to abandon. Otherwise the look-up is
// released, *lookup set to nullptr, and the result is that of
// resolve_statsd_destination.
int poll_statsd_lookup(statsd_lookup **lookup, const struct timespec &deadline,
                       statsd_destination *destination);

// Releases a look-up that is no longer wanted; one that still runs is
// cancelled if glibc can, else left to glibc's resolver thread. Takes nullptr.
void abandon_statsd_lookup(statsd_lookup *lookup);

// Sends the timing datagram and, for a failed request, one counter datagram
// to a resolved destination; send errors are ignored. Returns 0, or the
// negative error number when no socket could be had.
int send_statsd_to(const statsd_destination &destination, int request_status, double elapsed_ms);

// Sends the timing datagram and, for a failed request, one counter datagram
// to the statsd collector at args.host and args.port: an IPv4 or IPv6
// address (in brackets or not), or a name, waited for until the deadline
// and taken by its first IPv4 address, or its first IPv6 one when it has
// none. Takes the look-up that start_statsd_lookup made, or nullptr.
void send_statsd(int request_status, double elapsed_ms, const arguments &args,
                 statsd_lookup *lookup, const struct timespec &deadline);

}  // namespace belquin
