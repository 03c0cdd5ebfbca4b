// SPDX-License-Identifier: MIT
// What the relay's reports look like from outside: the syslog result line
// as it arrives at /dev/log, the statsd datagrams, and the checks the
// integration tests share.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "relay_process.h"

namespace belquin {

std::string replace_all(std::string text, const std::string &from, const std::string &to);

struct syslog_line {
    int pri = -1;
    std::string ident;
    long pid = -1;
    std::string message;
};

// glibc writes "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE" to /dev/log.
bool parse_syslog_line(const std::string &datagram, syslog_line *line);

// The parts of a result line: what comes before " time: ", the time text
// and the request status.
struct result_message {
    std::string head;
    std::string time;
    int status = -1;
};

bool parse_result_message(const std::string &message, result_message *result);

// The time text of a timing datagram, or "(not timing)".
std::string timing_value(const std::string &datagram);

// What belquin writes to standard error for a failed transfer; "" for none.
std::string curl_failure_text(CURLcode error);

// Checks that the run wrote exactly one result line, from its own process,
// and hands back the line's time text.
void expect_result_line(const run_result &run, const std::vector<std::string> &log_lines, int pri,
                        const std::string &head, int status, std::string *time);

// The timing datagram, carrying the result line's time when there is one,
// followed by the counter when there is one.
void expect_statsd(const std::vector<std::string> &datagrams, const std::string &time,
                   const char *counter);

}  // namespace belquin
