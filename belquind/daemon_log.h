// SPDX-License-Identifier: MIT
// belquind's own messages (start, stop, refusals to start, limits): fixed
// texts, on standard error in the foreground, else to syslog (facility
// daemon, ident belquind). Each login's result line is belquin's
// (report.h), under its own ident.
#pragma once

namespace belquind {

// Where messages go from now on.
void log_to_stderr(bool on_stderr);

// A message at a syslog severity (LOG_ERR, LOG_NOTICE...), formatted as
// printf formats it; outside texts go in as arguments only.
__attribute__((format(printf, 2, 3))) void log_message(int severity, const char *format, ...);

}  // namespace belquind
