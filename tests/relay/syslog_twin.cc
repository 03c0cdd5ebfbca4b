// SPDX-License-Identifier: MIT
// Sends one message to /dev/log twice from the same process: first through
// glibc's syslog(), as belquin once did, then as belquin does now
// (syslog_datagram.h), so that a test can compare the two byte for byte.
//
//   relay_syslog_twin PRIORITY MESSAGE
//
// PRIORITY is facility | level, in decimal (174: local5.info).
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "syslog_datagram.h"

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: relay_syslog_twin PRIORITY MESSAGE\n", stderr);
        return 64;
    }
    int priority = static_cast<int>(strtol(argv[1], nullptr, 10));
    openlog("radius-debug", LOG_PID, priority & LOG_FACMASK);
    syslog(priority & LOG_PRIMASK, "%s", argv[2]);
    closelog();
    size_t length = 0;
    char *datagram = belquin::syslog_datagram(priority, "radius-debug", getpid(), time(nullptr),
                                              argv[2], &length);
    bool sent = datagram != nullptr &&
                belquin::send_syslog_datagram(belquin::SYSLOG_SOCKET, datagram, length);
    free(datagram);
    return sent ? 0 : 1;
}
