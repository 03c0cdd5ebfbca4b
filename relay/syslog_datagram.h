// SPDX-License-Identifier: MIT
// One syslog message, made and sent as glibc's syslog() makes and sends it
// to /dev/log, byte for byte, but without ever waiting: glibc's send blocks
// while the syslog daemon's queue is full (a wedged daemon, or any local
// user filling the queue), and with it the whole run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace belquin {

// Where glibc's syslog() sends (_PATH_LOG).
inline constexpr char SYSLOG_SOCKET[] = "/dev/log";

// "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE": PRI is facility | level, the
// time stamp is local time as glibc writes it ("%h %e %T" in the C
// locale), and without a local time (a year out of range) the header is
// "<PRI>: " alone, as glibc's. Returns a malloc'd text of *length bytes
// followed by a zero byte, or nullptr without memory.
char *syslog_datagram(int priority, const char *ident, pid_t pid, time_t now, const char *message,
                      size_t *length);

// Sends the text to the socket at `path` (/dev/log) at once or not at all:
// a datagram socket, or, where the daemon listens on a stream socket, the
// text and a zero byte, as glibc does. Returns false when it did not go.
bool send_syslog_datagram(const char *path, const char *text, size_t length);

}  // namespace belquin
