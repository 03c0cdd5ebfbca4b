// SPDX-License-Identifier: MIT
#include "report.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datagram_listener.h"

namespace belquin {

namespace {

// The tests compare the report texts with exact expected strings and check the statsd datagrams on
// a real UDP socket. Both syslog suites go through line_for, which builds the argument vector, the
// head and the whole line, then wipes and frees both texts. The send tests need an order:
// open_listener first, so that the port is known, then send_statsd, then received, which does not
// wait. Elapsed times are passed in as fixed numbers, except in the one test that reads the clock.
struct timeval at(long seconds, long microseconds) {
    struct timeval t {};
    t.tv_sec = seconds;
    t.tv_usec = microseconds;
    return t;
}

TEST(howlong, borrows_across_second_boundary) {
    EXPECT_DOUBLE_EQ(200.5, elapsed_milliseconds(at(100, 900000), at(101, 100500)));
    EXPECT_DOUBLE_EQ(2250.0, elapsed_milliseconds(at(5, 0), at(7, 250000)));
    EXPECT_DOUBLE_EQ(0.0, elapsed_milliseconds(at(7, 5), at(7, 5)));
}

TEST(howlong, measures_on_the_clock_of_monotonic_now) {
    struct timeval start = monotonic_now();
    start.tv_sec -= 1;
    double elapsed = howlong(start);
    EXPECT_GE(elapsed, 1000.0);
    EXPECT_LT(elapsed, 60000.0);
}

// One run and the syslog line it must give. The pass-through words leave out the leading "--",
// which line_for adds.
struct line_case {
    const char *name;
    std::vector<std::string> pass_through;
    int insecure;
    int request_status;
    double elapsed_ms;
    const char *expected;
    // Last and with a default, so that a case which leaves it out gets an http address.
    int tls = 0;
};

// Returns the syslog message for a case, or "(no text)" when the head or the text could not be
// built, so that a failure shows as a mismatch instead of a null pointer read.
std::string line_for(const line_case &c) {
    // A copy, because the vector needs writable char pointers and the case is const. It must
    // outlive the vector, which only points into it.
    std::vector<std::string> words = c.pass_through;
    // Element 0 is the split element, which the head does not show. It goes in before any pointer
    // is taken, since an insertion moves the strings.
    words.insert(words.begin(), "--");
    std::vector<char *> vector;
    vector.reserve(words.size());
    for (std::string &word : words) {
        vector.push_back(word.data());
    }
    arguments args = default_arguments();
    args.api_host = "192.0.2.10";
    args.api_port = "8080";
    args.insecure = c.insecure;
    args.tls = c.tls;
    char *head = result_line_head(static_cast<int>(vector.size()), vector.data(), args);
    char *text = head != nullptr ? result_line_text(head, c.request_status, c.elapsed_ms) : nullptr;
    // The text is copied here because the next call destroys it.
    std::string result = text != nullptr ? text : "(no text)";
    wipe_and_free_text(text);
    wipe_and_free_text(head);
    return result;
}

class result_line : public testing::TestWithParam<line_case> {};

TEST_P(result_line, builds_text) {
    EXPECT_EQ(GetParam().expected, line_for(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    lines, result_line,
    testing::Values(
        line_case{"secret_and_following_word_left_out",
                  {"--request-nt-key", "--username=bob", "--challenge=0123", "--nt-response=abcd",
                   "--domain=CORP"},
                  0,
                  0,
                  85.3,
                  "http://192.0.2.10:8080 --request-nt-key  --username=bob  --domain=CORP  time: "
                  "85.3 ms, status: 0"},
        line_case{
            "no_arguments", {}, 0, 401, 12.0, "http://192.0.2.10:8080 time: 12 ms, status: 401"},
        line_case{"bare_password_takes_its_value_along",
                  {"--password", "secret", "--username=bob"},
                  0,
                  0,
                  1.5,
                  "http://192.0.2.10:8080 --username=bob  time: 1.5 ms, status: 0"},
        line_case{"longer_words_with_the_prefix_match",
                  {"--passwordless=x", "y", "--challenged", "z", "--mac=m"},
                  0,
                  23,
                  1.0,
                  "http://192.0.2.10:8080 --mac=m  time: 1 ms, status: 23"},
        line_case{"secret_in_last_position",
                  {"--username=bob", "--password=hunter2"},
                  0,
                  15,
                  2500.123456,
                  "http://192.0.2.10:8080 --username=bob  time: 2500.12 ms, status: 15"},
        line_case{"other_case_is_not_a_secret",
                  {"--Password=hunter2", "--CHALLENGE=x"},
                  0,
                  0,
                  2500.0,
                  "http://192.0.2.10:8080 --Password=hunter2  --CHALLENGE=x  time: 2500 ms, "
                  "status: 0"},
        line_case{"insecure_keeps_everything",
                  {"--password=hunter2", "--challenge=c", "x"},
                  1,
                  0,
                  1234567.0,
                  "http://192.0.2.10:8080 --password=hunter2  --challenge=c  x  time: "
                  "1.23457e+06 ms, status: 0"},
        line_case{"percent_is_literal",
                  {"--username=%s%n%%"},
                  0,
                  -1,
                  -3.25,
                  "http://192.0.2.10:8080 --username=%s%n%%  time: -3.25 ms, status: -1"},
        // One run, one line: a user name cannot forge a second one.
        line_case{
            "control_bytes_as_rsyslog_writes_them",
            {"--username=alice\n<38>Jan  1 00:00:00 sshd[1]: Accepted", "--domain=C\tD\x7f\x01",
             "--mac=\xc3\xa4#012"},
            0,
            0,
            1.0,
            "http://192.0.2.10:8080 --username=alice#012<38>Jan  1 00:00:00 sshd[1]: Accepted  "
            "--domain=C#011D#177#001  --mac=\xc3\xa4#012  time: 1 ms, status: 0"},
        line_case{"tls_names_https",
                  {"--username=bob", "--password=hunter2"},
                  0,
                  60,
                  4.5,
                  "https://192.0.2.10:8080 --username=bob  time: 4.5 ms, status: 60",
                  1}),
    [](const testing::TestParamInfo<line_case> &param_info) {
        return std::string(param_info.param.name);
    });

// The secret arguments in the orders and forms a RADIUS server may pass
// them: each is left out wherever it stands, and an argument that begins
// with --password or --challenge takes the one after it along.
struct filter_case {
    const char *name;
    std::vector<std::string> pass_through;
    const char *logged;  // the arguments part of the head, without -i
};

class secret_filter : public testing::TestWithParam<filter_case> {};

TEST_P(secret_filter, leaves_out_every_secret_and_keeps_all_under_insecure) {
    const filter_case &c = GetParam();
    std::string address = "http://192.0.2.10:8080";
    EXPECT_EQ(address + c.logged + " time: 1 ms, status: 0",
              line_for({c.name, c.pass_through, 0, 0, 1.0, ""}));
    std::string everything;
    for (const std::string &word : c.pass_through) {
        everything += " " + word + " ";
    }
    EXPECT_EQ(address + everything + " time: 1 ms, status: 0",
              line_for({c.name, c.pass_through, 1, 0, 1.0, ""}));
}

INSTANTIATE_TEST_SUITE_P(
    orders_and_forms, secret_filter,
    testing::Values(
        // FreeRADIUS's stock order: the same line as ever.
        filter_case{"freeradius_order",
                    {"--request-nt-key", "--allow-mschapv2", "--username=bob", "--challenge=0011",
                     "--nt-response=aabb"},
                    " --request-nt-key  --allow-mschapv2  --username=bob "},
        filter_case{"nt_response_ahead_of_the_challenge",
                    {"--nt-response=aabb", "--username=bob", "--challenge=0011", "--domain=CORP"},
                    " --username=bob "},
        filter_case{"nt_response_apart_from_the_challenge",
                    {"--challenge=0011", "--username=bob", "--nt-response=aabb", "--domain=CORP"},
                    " --domain=CORP "},
        filter_case{"lm_response_joined",
                    {"--username=bob", "--lm-response=ccdd", "--domain=CORP"},
                    " --username=bob  --domain=CORP "},
        filter_case{"responses_bare_with_their_values",
                    {"--nt-response", "aabb", "--username=bob", "--lm-response", "ccdd", "x"},
                    " --username=bob  x "},
        filter_case{"all_four_joined_in_reverse",
                    {"--lm-response=l", "--nt-response=n", "--challenge=c", "--password=p",
                     "--domain=CORP", "--mac=m"},
                    " --domain=CORP  --mac=m "},
        filter_case{"all_four_bare",
                    {"--password", "p", "--challenge", "c", "--nt-response", "n", "--lm-response",
                     "l", "--username=bob"},
                    " --username=bob "},
        filter_case{"bare_response_last", {"--username=bob", "--nt-response"}, " --username=bob "},
        filter_case{"value_of_a_bare_name_is_not_looked_at",
                    {"--nt-response", "--username=x", "--domain=CORP"},
                    " --domain=CORP "},
        filter_case{"lookalikes_logged",
                    {"--nt-responses=x", "--lm-response-y", "--NT-response=z", "-lm-response=w"},
                    " --nt-responses=x  --lm-response-y  --NT-response=z  -lm-response=w "}),
    [](const testing::TestParamInfo<filter_case> &param_info) {
        return std::string(param_info.param.name);
    });

struct timing_case {
    double elapsed_ms;
    const char *expected;
};

class statsd_timing : public testing::TestWithParam<timing_case> {};

TEST_P(statsd_timing, formats_with_six_significant_digits) {
    char text[64];
    statsd_timing_text(GetParam().elapsed_ms, text, sizeof text);
    EXPECT_STREQ(GetParam().expected, text);
}

INSTANTIATE_TEST_SUITE_P(values, statsd_timing,
                         testing::Values(timing_case{2500.123456, "ntlm_auth.time:2500.12|ms\n"},
                                         timing_case{2500.0, "ntlm_auth.time:2500|ms\n"},
                                         timing_case{1234567.0, "ntlm_auth.time:1.23457e+06|ms\n"},
                                         timing_case{0.00001, "ntlm_auth.time:1e-05|ms\n"},
                                         timing_case{85.3, "ntlm_auth.time:85.3|ms\n"}));

TEST(statsd_counter, one_counter_per_kind_of_failure) {
    EXPECT_EQ(nullptr, statsd_counter_text(0));
    EXPECT_EQ(nullptr, statsd_counter_text(-1));
    EXPECT_STREQ("ntlm_auth.timeout:1|c\n", statsd_counter_text(15));
    for (int status : {1, 2, 14, 16, 23, 204, 401, 500}) {
        EXPECT_STREQ("ntlm_auth.failures:1|c\n", statsd_counter_text(status)) << status;
    }
}

// A statsd collector on the loopback of the family given; the test reads
// what is queued (test_support::queued_datagrams).
void open_collector(test_support::datagram_listener *listener, int family, std::string *port) {
    test_support::listener_options options;
    options.ipv6 = family == AF_INET6;
    std::string error;
    ASSERT_TRUE(test_support::open_udp_listener(listener, options, &error)) << error;
    *port = std::to_string(listener->port);
}

// The expected datagrams are in sending order, the timing one first.
struct send_case {
    int request_status;
    std::vector<std::string> expected;
};

class statsd_send : public testing::TestWithParam<send_case> {};

TEST_P(statsd_send, sends_one_datagram_per_text) {
    test_support::datagram_listener listener;
    std::string port;
    ASSERT_NO_FATAL_FAILURE(open_collector(&listener, AF_INET, &port));
    arguments args = default_arguments();
    args.host = "127.0.0.1";
    args.port = port.c_str();
    args.noresolv = 1;
    send_statsd(GetParam().request_status, 12.5, args, nullptr, report_deadline());
    EXPECT_EQ(GetParam().expected, test_support::queued_datagrams(listener));
    test_support::close_listener(&listener);
}

INSTANTIATE_TEST_SUITE_P(
    statuses, statsd_send,
    testing::Values(send_case{0, {"ntlm_auth.time:12.5|ms\n"}},
                    send_case{15, {"ntlm_auth.time:12.5|ms\n", "ntlm_auth.timeout:1|c\n"}},
                    send_case{401, {"ntlm_auth.time:12.5|ms\n", "ntlm_auth.failures:1|c\n"}},
                    send_case{23, {"ntlm_auth.time:12.5|ms\n", "ntlm_auth.failures:1|c\n"}}));

struct destination_case {
    const char *name;
    const char *host;
    int noresolv;
    int family;  // of the collector that receives the datagrams
};

class statsd_destination : public testing::TestWithParam<destination_case> {};

// IPv6 wherever IPv4 works, bracketed or not, with and without -n; a name
// that has an IPv4 address goes there (localhost: /etc/hosts).
TEST_P(statsd_destination, reaches_the_collector) {
    const destination_case &c = GetParam();
    test_support::datagram_listener listener;
    std::string port;
    ASSERT_NO_FATAL_FAILURE(open_collector(&listener, c.family, &port));
    arguments args = default_arguments();
    args.host = c.host;
    args.port = port.c_str();
    args.noresolv = c.noresolv;
    // Looked up at the report, and while the transfer would run.
    for (bool in_advance : {false, true}) {
        testing::internal::CaptureStderr();
        statsd_lookup *lookup = in_advance ? start_statsd_lookup(args) : nullptr;
        send_statsd(401, 12.5, args, lookup, report_deadline());
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(
            (std::vector<std::string>{"ntlm_auth.time:12.5|ms\n", "ntlm_auth.failures:1|c\n"}),
            test_support::queued_datagrams(listener))
            << (in_advance ? "looked up in advance" : "looked up at the report");
    }
    test_support::close_listener(&listener);
}

INSTANTIATE_TEST_SUITE_P(
    hosts, statsd_destination,
    testing::Values(destination_case{"ipv4_numeric_only", "127.0.0.1", 1, AF_INET},
                    destination_case{"ipv4", "127.0.0.1", 0, AF_INET},
                    destination_case{"ipv6_numeric_only", "::1", 1, AF_INET6},
                    destination_case{"ipv6", "::1", 0, AF_INET6},
                    destination_case{"ipv6_in_brackets", "[::1]", 0, AF_INET6},
                    destination_case{"ipv6_in_brackets_numeric_only", "[::1]", 1, AF_INET6},
                    destination_case{"name", "localhost", 0, AF_INET}),
    [](const testing::TestParamInfo<destination_case> &param_info) {
        return std::string(param_info.param.name);
    });

TEST(send_statsd_failure, numeric_only_rejects_host_name) {
    arguments args = default_arguments();
    args.noresolv = 1;
    testing::internal::CaptureStderr();
    send_statsd(0, 1.0, args, nullptr, report_deadline());
    EXPECT_EQ(std::string("getaddrinfo error: ") + gai_strerror(EAI_NONAME),
              testing::internal::GetCapturedStderr());
}

}  // namespace

}  // namespace belquin
