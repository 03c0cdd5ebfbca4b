// SPDX-License-Identifier: MIT
#include "daemon_log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace belquind {

namespace {

std::atomic<bool> to_stderr{true};

}  // namespace

void log_to_stderr(bool on_stderr) {
    to_stderr = on_stderr;
}

void log_message(int severity, const std::string &text) {
    if (to_stderr) {
        fprintf(stderr, "belquind: %s\n", text.c_str());
        return;
    }
    // No openlog: the result lines of logins open and close syslog with
    // their ident; between them syslog tags a message with the program's
    // name.
    syslog(LOG_DAEMON | severity, "%s", text.c_str());
}

}  // namespace belquind
