// SPDX-License-Identifier: MIT
#include "header_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "cef.h"
#include "syslog_frame.h"

namespace zt {
namespace {

// Runs the two header setups over literal destination lines, compares the filled fields and then
// releases them with the matching cleanup. One full line is checked end to end, a table of lines
// stops the syslog setup at each key in turn, and the remaining tests cover the CEF version and
// heads too long to fit. Every header starts zero-filled, as the setups require, so a field that
// still holds zero or null was not reached. The helper here turns a null text into a visible
// marker, which lets unset and empty texts be compared as different strings.
std::string text_or_unset(const char *text) {
    return text != nullptr ? std::string(text) : std::string("<unset>");
}

TEST(setup_headers, reads_a_complete_line) {
    const char line[] =
        "type=syslog host=192.0.2.7 port=514 facility=local5 priority=info host_syslog=db1 "
        "app_syslog=mariadb version_zt=12.0 namespaces=radius";
    syslog_header syslog{};
    cef_header cef{};
    ASSERT_EQ(setup_syslog_header(&syslog, line, strlen(line)), syslog_setup_status::ok);
    ASSERT_EQ(setup_cef_header(&cef, line, strlen(line)), cef_setup_status::ok);

    // Facility and priority are stored apart and unshifted; the frame head below combines them as
    // 21 * 8 + 6 = 174.
    EXPECT_EQ(syslog.facility, 21);
    EXPECT_EQ(syslog.priority, 6);
    EXPECT_EQ(syslog.pid, getpid());
    EXPECT_STREQ(syslog.host, "db1");
    EXPECT_STREQ(syslog.app, "mariadb");
    EXPECT_STREQ(cef.version, "12.0");
    EXPECT_STREQ(cef.vendor, "Vantorel");
    EXPECT_STREQ(cef.product, "Quorvane");
    EXPECT_STREQ(cef.event_class_id, "");
    EXPECT_EQ(cef.severity, 0);
    EXPECT_EQ(cef.cef_version, 0);
    // What every event of the line starts with, made once.
    EXPECT_EQ(std::string(syslog.frame_head, syslog.frame_head_length),
              "<174> db1 mariadb[" + std::to_string(getpid()) + "]: ");
    // The class id is empty, so the head ends in two bars with nothing between them.
    EXPECT_EQ(std::string(cef.head, cef.head_length), "CEF:0|Vantorel|Quorvane|12.0||");

    // Each record owns fresh copies: another line's setup shares nothing.
    cef_header other{};
    ASSERT_EQ(setup_cef_header(&other, line, strlen(line)), cef_setup_status::ok);
    // On char pointers these two macros compare addresses, not characters. The vendors have equal
    // text in separate blocks, so each header can be released alone, while the class id is one
    // shared text that no cleanup may free.
    EXPECT_NE(other.vendor, cef.vendor);
    EXPECT_EQ(other.event_class_id, cef.event_class_id);

    cleanup_syslog_header(&syslog);
    cleanup_cef_header(&cef);
    cleanup_cef_header(&other);
}

// What a setup leaves behind decides what the cleanup of a dropped line
// must release, so each failure point is checked field by field.
struct syslog_setup_case {
    // Expected numbers follow from how far the setup got: 0 means the step was never reached, -1
    // means the key was there but its value matched no name.
    const char *line;
    syslog_setup_status status;
    int facility;
    int priority;
    const char *host;  // nullptr: unset
    const char *app;
};

// GoogleTest prints a failing parameter through this operator, so the report shows the line at
// fault instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const syslog_setup_case &c) {
    return out << '"' << c.line << '"';
}

class syslog_setup : public ::testing::TestWithParam<syslog_setup_case> {};

// The header is checked the same way after success and failure, then cleaned up in both cases,
// which also runs the cleanup over partly filled headers.
TEST_P(syslog_setup, leaves_the_fields_of_the_steps_before_the_failure) {
    const syslog_setup_case &c = GetParam();
    syslog_header header{};
    const syslog_setup_status status = setup_syslog_header(&header, c.line, strlen(c.line));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(header.facility, c.facility);
    EXPECT_EQ(header.priority, c.priority);
    // Going through text_or_unset keeps a null host distinct from the empty host that
    // "host_syslog=" gives.
    EXPECT_EQ(text_or_unset(header.host), text_or_unset(c.host));
    EXPECT_EQ(text_or_unset(header.app), text_or_unset(c.app));
    // The pid is expected only after full success; a setup that stops at any key must leave it 0.
    EXPECT_EQ(header.pid, status == syslog_setup_status::ok ? getpid() : 0);
    cleanup_syslog_header(&header);
}

// The failing lines follow the setup's order: facility, priority, host, app. Only a space ends a
// value, so in the line with a tab the priority reads as "info", the tab and "host_syslog=h",
// which no name begins with, hence -1. In the successes "warn" finds "warning" (4),
// "xfacility=daemon" still supplies the facility (3), and an empty priority is no error: it
// matches every name and gets 3 from the first row probed.
INSTANTIATE_TEST_SUITE_P(
    lines, syslog_setup,
    ::testing::Values(
        syslog_setup_case{"priority=info host_syslog=h app_syslog=a",
                          syslog_setup_status::facility_missing, 0, 0, nullptr, nullptr},
        syslog_setup_case{"facility=local8 priority=info host_syslog=h app_syslog=a",
                          syslog_setup_status::facility_unknown, -1, 0, nullptr, nullptr},
        syslog_setup_case{"facility=local5 host_syslog=h app_syslog=a",
                          syslog_setup_status::priority_missing, 21, 0, nullptr, nullptr},
        syslog_setup_case{"facility=local5 priority=info\thost_syslog=h app_syslog=a",
                          syslog_setup_status::priority_unknown, 21, -1, nullptr, nullptr},
        syslog_setup_case{"facility=local5 priority=info app_syslog=a",
                          syslog_setup_status::host_syslog_missing, 21, 6, nullptr, nullptr},
        syslog_setup_case{"facility=local5 priority=info host_syslog=h",
                          syslog_setup_status::app_syslog_missing, 21, 6, "h", nullptr},
        // Successes: first occurrence wins, keys in any order and inside
        // words, empty values allowed.
        syslog_setup_case{"app_syslog=a host_syslog= priority=warn facility=local5 facility=user",
                          syslog_setup_status::ok, 21, 4, "", "a"},
        syslog_setup_case{"xfacility=daemon priority= host_syslog=a=b,c app_syslog=\t",
                          syslog_setup_status::ok, 3, 3, "a=b,c", "\t"}));

// "version=1" does not count as version_zt. The null vendor and product show that a missing
// version is noticed before anything is copied, so there is nothing to undo.
TEST(setup_headers, cef_setup_without_version_leaves_the_record_untouched) {
    const char line[] = "facility=local5 priority=info host_syslog=h app_syslog=a version=1";
    cef_header header{};
    EXPECT_EQ(setup_cef_header(&header, line, strlen(line)), cef_setup_status::version_zt_missing);
    EXPECT_EQ(header.vendor, nullptr);
    EXPECT_EQ(header.product, nullptr);
    EXPECT_EQ(header.version, nullptr);
    EXPECT_EQ(header.event_class_id, nullptr);
    cleanup_cef_header(&header);
}

TEST(setup_headers, cef_version_keeps_every_byte_up_to_the_space) {
    const char line[] = "version_zt=1.0|b\\c next=1";
    cef_header header{};
    ASSERT_EQ(setup_cef_header(&header, line, strlen(line)), cef_setup_status::ok);
    // The stored version stays as written, 1.0|b\c; escaping is applied only in the head, where
    // the bar and the backslash each gain a backslash in front.
    EXPECT_STREQ(header.version, "1.0|b\\c");
    EXPECT_EQ(std::string(header.head, header.head_length),
              "CEF:0|Vantorel|Quorvane|1.0\\|b\\\\c||");
    cleanup_cef_header(&header);
}

// Both texts are too long for their heads, yet both setups must return ok: the syslog head is kept
// in cut form, the CEF head is dropped.
TEST(setup_headers, heads_longer_than_their_texts) {
    const std::string host(1100, 'h');
    const std::string line = "facility=local5 priority=info host_syslog=" + host +
                             " app_syslog=a version_zt=" + std::string(1100, 'v');
    syslog_header syslog{};
    cef_header cef{};
    ASSERT_EQ(setup_syslog_header(&syslog, line.data(), line.size()), syslog_setup_status::ok);
    ASSERT_EQ(setup_cef_header(&cef, line.data(), line.size()), cef_setup_status::ok);
    // "<174> " and the host make 6 + 1100 = 1106 bytes. The expected text leaves out the app and
    // pid, so this check holds only while FRAME_SIZE is at most 1106.
    EXPECT_EQ(std::string(syslog.frame_head, syslog.frame_head_length),
              ("<174> " + host).substr(0, FRAME_SIZE));
    // A CEF head that may have been cut is not kept: events give it other
    // rooms, and the formatter cuts it to each.
    EXPECT_EQ(cef.head, nullptr);
    cleanup_syslog_header(&syslog);
    cleanup_cef_header(&cef);
}

}  // namespace
}  // namespace zt
