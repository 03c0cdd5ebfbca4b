// SPDX-License-Identifier: MIT
#include "relay_expectations.h"

#include <gtest/gtest.h>

#include <regex>

namespace belquin {

// Takes belquin's syslog and statsd datagrams apart with regular expressions and checks the parts
// with gtest. expect_result_line goes first: it yields the time text that expect_statsd then looks
// for in the timing datagram. from must not be empty, because an empty text is found at every
// position.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        // Skips the inserted text, so a replacement that contains from is not replaced again: "a"
        // to "aa" turns "ba" into "baa" and stops.
        at += to.size();
    }
    return text;
}

bool parse_syslog_line(const std::string &datagram, syslog_line *line) {
    static const std::regex LAYOUT(
        R"(^<(\d+)>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d ([^\[ ]+)\[(\d+)\]: ([\s\S]*)$)");
    std::smatch match;
    if (!std::regex_match(datagram, match, LAYOUT)) {
        return false;
    }
    line->pri = std::stoi(match[1]);
    line->ident = match[2];
    line->pid = std::stol(match[3]);
    line->message = match[4];
    return true;
}

bool parse_result_message(const std::string &message, result_message *result) {
    // The first group is greedy, so a head that itself contains " time: " is split at the last
    // place where the rest still fits. The time stays text, to be compared with the statsd value
    // character by character.
    static const std::regex LAYOUT(R"(^([\s\S]*) time: (\S+) ms, status: (-?\d+)$)");
    std::smatch match;
    if (!std::regex_match(message, match, LAYOUT)) {
        return false;
    }
    result->head = match[1];
    result->time = match[2];
    result->status = std::stoi(match[3]);
    return true;
}

std::string timing_value(const std::string &datagram) {
    static const std::regex LAYOUT(R"(^ntlm_auth\.time:(\S+)\|ms\n$)");
    std::smatch match;
    return std::regex_match(datagram, match, LAYOUT) ? std::string(match[1]) : "(not timing)";
}

std::string curl_failure_text(CURLcode error) {
    return error == CURLE_OK ? ""
                             : std::string("exec curl failed: ") + curl_easy_strerror(error) + "\n";
}

// A failed ASSERT leaves only this function: the caller goes on with *time as it was. If that is
// empty, expect_statsd checks just the form of the timing datagram.
void expect_result_line(const run_result &run, const std::vector<std::string> &log_lines, int pri,
                        const std::string &head, int status, std::string *time) {
    ASSERT_EQ(1U, log_lines.size());
    syslog_line line;
    ASSERT_TRUE(parse_syslog_line(log_lines[0], &line)) << log_lines[0];
    EXPECT_EQ(pri, line.pri);
    EXPECT_EQ("radius-debug", line.ident);
    EXPECT_EQ(run.pid, line.pid);
    result_message message;
    ASSERT_TRUE(parse_result_message(line.message, &message)) << line.message;
    EXPECT_EQ(head, message.head);
    EXPECT_EQ(status, message.status);
    *time = message.time;
}

void expect_statsd(const std::vector<std::string> &datagrams, const std::string &time,
                   const char *counter) {
    ASSERT_EQ(counter != nullptr ? 2U : 1U, datagrams.size());
    if (time.empty()) {
        EXPECT_NE("(not timing)", timing_value(datagrams[0])) << datagrams[0];
    } else {
        EXPECT_EQ(time, timing_value(datagrams[0]));
    }
    if (counter != nullptr) {
        EXPECT_EQ(counter, datagrams[1]);
    }
}

}  // namespace belquin
