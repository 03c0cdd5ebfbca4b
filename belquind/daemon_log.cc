// SPDX-License-Identifier: MIT
#include "daemon_log.h"

#include <syslog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace belquind {

namespace {

std::atomic<bool> to_stderr{true};

}  // namespace

void log_to_stderr(bool on_stderr) {
    to_stderr = on_stderr;
}

void log_message(int severity, const char *format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (to_stderr) {
        fprintf(stderr, "belquind: %s\n", text);
        return;
    }
    // No openlog: the result lines of logins open and close syslog with
    // their ident; between them syslog tags a message with the program's
    // name.
    syslog(LOG_DAEMON | severity, "%s", text);
}

}  // namespace belquind
