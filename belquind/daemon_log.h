// SPDX-License-Identifier: MIT
// belquind's own messages (start, stop, refusals to start, limits): fixed
// texts, on standard error in the foreground, else to syslog (facility
// daemon, ident belquind). Each login's result line is belquin's
// (report.h), under its own ident.
#pragma once

#include <string>

namespace belquind {

// Where messages go from now on.
void log_to_stderr(bool on_stderr);

// A message at a syslog severity (LOG_ERR, LOG_NOTICE...): a fixed text
// with outside texts put in as values, never as formats.
void log_message(int severity, const std::string &text);

}  // namespace belquind
