// SPDX-License-Identifier: MIT
// Runs the built belquin against a local stand-in for the NTLM auth API, a
// real statsd listener and a private /dev/log, and checks what a RADIUS
// server and the operators' collectors would see.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "datagram_listener.h"
#include "relay_expectations.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "stub_api.h"

namespace belquin {

namespace {

// Key of the first entry the tests put in api.replies, and the path expected in the recorded
// request. Only the proxy test registers its reply under another key.
const char AUTH_PATH[] = "/ntlm/auth";
// FINAL_LOCATION spells the same path in full, so the two have to change together, or the redirect
// rows would be sent to a path that has no reply registered.
const char FINAL_PATH[] = "/final";

// A TCP port on 127.0.0.1 with nobody listening.
std::string refused_port() {
    // The socket is bound but listen() is never called, so the port number is real while a
    // connection to it is refused. If socket() fails, fd is -1, bind fails in turn and the caller
    // gets an empty string.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The empty braces zero the structure, and the zero sin_port left in it makes bind pick a free
    // port.
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address goes in with port 0 and getsockname overwrites it with the port the kernel
    // chose. The && keeps getsockname from running after a failed bind, when there would be no
    // port to read.
    bool bound = bind(fd, reinterpret_cast<struct sockaddr *>(&address), length) == 0 &&
                 getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length) == 0;
    close(fd);
    return bound ? std::to_string(ntohs(address.sin_port)) : "";
}

// Common base of the suites below. It adds the text form of the stub's port and the placeholder
// expansion, which the row tables need because their rows are built before any test has its
// listeners.
class relay : public relay_fixture {
  protected:
    // The base SetUp has to run first: api_port is copied from api.port once, here, and is not
    // refreshed later.
    void SetUp() override {
        relay_fixture::SetUp();
        api_port = std::to_string(api.port);
    }

    // Fills in {api} and {statsd}, the ports of this test's listeners.
    std::vector<std::string> expand(const std::vector<std::string> &words) const {
        // Gives one result per word, in the same order, so a caller with a single string can write
        // expand({text})[0]. {api} is filled in first; its replacement is only digits, so the
        // second pass cannot mistake it for {statsd}. With statsd on port 40123, "--port={statsd}"
        // becomes "--port=40123".
        std::vector<std::string> result;
        result.reserve(words.size());
        for (const std::string &word : words) {
            result.push_back(replace_all(replace_all(word, "{api}", api_port), "{statsd}",
                                         std::to_string(statsd.port)));
        }
        return result;
    }

    // A negative log.fd means there is no socket to read, and the result is then an empty list.
    // Reading takes the queue as it stands, so this is called after run_belquin has returned.
    std::vector<std::string> syslog_datagrams() const {
        return log.fd >= 0 ? test_support::queued_datagrams(log) : std::vector<std::string>{};
    }

    std::string api_port;
};

// Syslog packs facility and severity into one number: local5 is 21 * 8 = 168 and info is 6, so the
// line starts with <174>. Rows that pass neither -f nor -d expect this value.
constexpr int LOCAL5_INFO_PRI = LOG_LOCAL5 | LOG_INFO;

// The newline at the end is part of the expected datagram text. In the outcome table this counter
// goes with a timeout, a refused connection and a name that does not resolve; other failures there
// use FAILURE_COUNTER.
const char TIMEOUT_COUNTER[] = "ntlm_auth.timeout:1|c\n";
const char FAILURE_COUNTER[] = "ntlm_auth.failures:1|c\n";

// Chooses the host and port given to belquin: the running stub, a loopback port nobody listens on,
// or a name that cannot be resolved. The last one also decides whether the test can expect statsd
// datagrams.
enum class api_target { stub, refused, unresolvable };

// One run against the stub and everything it should leave behind. The table is filled by position,
// so a new field belongs at the end with a default, as err_before has, or every row has to be
// edited.
struct outcome_row {
    const char *name;
    stub_reply reply;        // for /ntlm/auth; {api} is this test's API port
    stub_reply final_reply;  // for /final, where redirects lead
    api_target target;
    unsigned long memory_limit;
    int exit_status;
    std::string out;
    CURLcode curl_error;  // CURLE_OK: nothing on standard error
    // The status in the result line, which is not the exit status. It is 0 after HTTP 200 and the
    // HTTP status after another final reply. For failed transfers 1, 18 and 23 equal the libcurl
    // error's own number, while timeout, refused connection and unresolved name share 15.
    int request_status;
    // nullptr where only the timing datagram is expected, as in the rows that end with exit status
    // 0.
    const char *counter;
    // Counts requests over the whole run, so a followed redirect makes 2 and a connection that
    // never came about makes 0.
    size_t requests_seen;
    bool ends_by_timeout;
    std::string err_before{};  // on standard error ahead of libcurl's text
};

// An ordinary HTTP reply. The kind stays at stub_reply's default, and an empty location stands for
// a reply that redirects nowhere.
stub_reply respond(int status, const std::string &body, const std::string &location = "") {
    stub_reply reply;
    reply.status = status;
    reply.body = body;
    reply.location = location;
    return reply;
}

// A reply defined by how the stub misbehaves. Status and location keep their defaults; for
// reply_kind::raw the body carries the status line and headers as well.
stub_reply behave(reply_kind kind, const std::string &body = "") {
    stub_reply reply;
    reply.kind = kind;
    reply.body = body;
    return reply;
}

// Has line breaks and tabs inside but none at the end, so comparing the output with REPLY_BODY +
// "\n" shows both that the body is printed unchanged and that one newline is added.
const std::string REPLY_BODY = "{\n\t\"result\":\t\"NT_KEY: 0123456789ABCDEF\"\n}";
// Still holds {api}: the port is known only inside a running test, which fills it in on its own
// copy of the reply.
const std::string FINAL_LOCATION = "http://127.0.0.1:{api}/final";
// 128 * 1024 * 1024 = 134217728 bytes, about two thousand times the 65536 bytes at which the reply
// is cut off.
constexpr unsigned long LOW_MEMORY_LIMIT = 128UL << 20U;

// Across the table the exit status follows the last reply: 0 for 200, 3 for 401 and 403, 4 for
// 500, and 1 for statuses outside those classes such as 204 and 600. A transfer that libcurl
// reports as failed gives 2 and prints nothing on standard output, even when part of a body had
// arrived.
std::vector<outcome_row> outcome_rows() {
    // Fills the reply fields a row has no use for. A row without a redirect still registers it
    // under FINAL_PATH, where requests_seen would expose a request that should not have been made.
    const stub_reply none;
    // A newline is added even to a body that already ends in one, so "NT_KEY: AB\n" is printed as
    // "NT_KEY: AB\n\n" and an empty 204 body as "\n". In the redirect rows the exit status and the
    // reported status come from the second reply: a 307 leading to a 403 ends with 3 and 403.
    return {
        {"ok", respond(200, REPLY_BODY), none, api_target::stub, 0, 0, REPLY_BODY + "\n", CURLE_OK,
         0, nullptr, 1, false},
        {"ok_body_with_line_end", respond(200, "NT_KEY: AB\n"), none, api_target::stub, 0, 0,
         "NT_KEY: AB\n\n", CURLE_OK, 0, nullptr, 1, false},
        {"auth_failed", respond(401, "{\"error\":\"denied\"}"), none, api_target::stub, 0, 3,
         "{\"error\":\"denied\"}\n", CURLE_OK, 401, FAILURE_COUNTER, 1, false},
        {"api_error", respond(500, "broken"), none, api_target::stub, 0, 4, "broken\n", CURLE_OK,
         500, FAILURE_COUNTER, 1, false},
        {"no_content", respond(204, ""), none, api_target::stub, 0, 1, "\n", CURLE_OK, 204,
         FAILURE_COUNTER, 1, false},
        {"status_beyond_classes", respond(600, "odd"), none, api_target::stub, 0, 1, "odd\n",
         CURLE_OK, 600, FAILURE_COUNTER, 1, false},
        {"redirect_followed", respond(302, "moved", FINAL_LOCATION), respond(200, "final"),
         api_target::stub, 0, 0, "final\n", CURLE_OK, 0, nullptr, 2, false},
        {"redirect_to_failure", respond(307, "moved", FINAL_LOCATION), respond(403, "no"),
         api_target::stub, 0, 3, "no\n", CURLE_OK, 403, FAILURE_COUNTER, 2, false},
        {"redirect_to_ftp_refused", respond(302, "", "ftp://127.0.0.1:{api}/x"), none,
         api_target::stub, 0, 2, "", CURLE_UNSUPPORTED_PROTOCOL, 1, FAILURE_COUNTER, 1, false},
        {"redirect_to_file_refused", respond(302, "", "file:///etc/hostname"), none,
         api_target::stub, 0, 2, "", CURLE_UNSUPPORTED_PROTOCOL, 1, FAILURE_COUNTER, 1, false},
        {"no_answer", behave(reply_kind::silent), none, api_target::stub, 0, 2, "",
         CURLE_OPERATION_TIMEDOUT, 15, TIMEOUT_COUNTER, 1, true},
        {"body_too_slow", behave(reply_kind::slow_body), none, api_target::stub, 0, 2, "",
         CURLE_OPERATION_TIMEDOUT, 15, TIMEOUT_COUNTER, 1, true},
        {"connection_refused", none, none, api_target::refused, 0, 2, "", CURLE_COULDNT_CONNECT, 15,
         TIMEOUT_COUNTER, 0, false},
        {"host_not_resolved", none, none, api_target::unresolvable, 0, 2, "",
         CURLE_COULDNT_RESOLVE_HOST, 15, TIMEOUT_COUNTER, 0, false},
        {"body_cut_short", behave(reply_kind::truncated_body, "partial"), none, api_target::stub, 0,
         2, "", CURLE_PARTIAL_FILE, 18, FAILURE_COUNTER, 1, false},
        // libcurl alone takes these for complete replies with an empty body.
        {"reply_ends_after_the_status_line", behave(reply_kind::raw, "HTTP/1.1 200 OK\r\n"), none,
         api_target::stub, 0, 2, "", CURLE_PARTIAL_FILE, 18, FAILURE_COUNTER, 1, false},
        {"reply_ends_inside_the_headers",
         behave(reply_kind::raw, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"), none,
         api_target::stub, 0, 2, "", CURLE_PARTIAL_FILE, 18, FAILURE_COUNTER, 1, false},
        {"reply_with_headers_ended_and_no_body",
         behave(reply_kind::raw, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"), none,
         api_target::stub, 0, 0, "\n", CURLE_OK, 0, nullptr, 1, false},
        // An endless body under a 128 MB address-space limit: the reply
        // limit ends it long before memory runs out.
        {"endless_body_in_little_memory", behave(reply_kind::endless_body), none, api_target::stub,
         LOW_MEMORY_LIMIT, 2, "", CURLE_WRITE_ERROR, 23, FAILURE_COUNTER, 1, false,
         "Error: the reply body is longer than 65536 bytes; nothing of it is printed.\n"},
    };
}

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const outcome_row &row, std::ostream *out) {
    *out << row.name;
}

// GoogleTest ties a parameterised suite to one fixture class and one row type, which is why each
// table has a small class of its own.
class outcome : public relay, public testing::WithParamInterface<outcome_row> {};

// Sets up the stub from the row, runs belquin once and then compares every channel of that run:
// exit status, both output streams, the requests the stub saw, the syslog line and the statsd
// datagrams.
TEST_P(outcome, prints_exits_and_reports) {
    REQUIRE_ROOT();
    const outcome_row &row = GetParam();
    // The row is shared and const, so the reply is copied before the port of this test's stub is
    // written into its location.
    stub_reply reply = row.reply;
    reply.location = expand({reply.location})[0];
    api.replies[AUTH_PATH] = reply;
    api.replies[FINAL_PATH] = row.final_reply;

    std::string api_host = "127.0.0.1";
    std::string port = api_port;
    run_options options;
    if (row.target == api_target::refused) {
        // This port replaces the stub's in both the command line and the expected head, so the
        // stub stays up but should see no request.
        port = refused_port();
        ASSERT_FALSE(port.empty());
    } else if (row.target == api_target::unresolvable) {
        // The name lookup would go to the host's name server: keep it
        // inside a network namespace that has no way out.
        api_host = "relay-test.invalid";
        options.own_network = true;
    }
    options.address_space_limit = row.memory_limit;
    // Has to come before the run, because it changes the options that run_belquin is given.
    capture_syslog(&options);
    // The words ahead of "--" are belquin's own options and those behind it are passed through.
    // Only the latter appear in the expected result line.
    run_result run =
        run_belquin(expand({"-l", "-n", "-h", "127.0.0.1", "-p", "{statsd}", "-a", api_host, "-t",
                            port, "--", "--request-nt-key", "--username=alice", "--domain=CORP"}),
                    options);

    EXPECT_EQ(row.exit_status, run.exit_status);
    EXPECT_EQ(row.out, run.out);
    // With CURLE_OK and no err_before the expected text is empty, so a successful run must leave
    // standard error silent.
    EXPECT_EQ(row.err_before + curl_failure_text(row.curl_error), run.err);
    EXPECT_EQ(row.requests_seen, stub_api_requests(&api).size());
    // Only the redirect rows expect two requests; index 1 is the one that came after the redirect.
    // The size is checked without stopping the test, so this index relies on the count above being
    // right.
    if (row.requests_seen == 2) {
        EXPECT_EQ(FINAL_PATH, stub_api_requests(&api)[1].path);
    }
    // The lower bound shows that the run really waited instead of failing at once; the upper
    // bound, 5.0 seconds, shows that it gave up in time. Both are wall-clock limits, so a heavily
    // loaded machine can come close to the upper one.
    if (row.ends_by_timeout) {
        EXPECT_GE(run.seconds, 2.4);
        EXPECT_LT(run.seconds, 2.5 + 2.5);
    }
    // Every logged argument has a space on each side. Two neighbours are therefore two spaces
    // apart, and one space is left at the end, ahead of the time part.
    std::string head =
        "http://" + api_host + ":" + port + " --request-nt-key  --username=alice  --domain=CORP ";
    std::string time;
    // Fills in time, which expect_statsd then looks for in the timing datagram, so the two reports
    // of one run have to agree. The order of the two checks matters for that reason.
    expect_result_line(run, syslog_datagrams(), LOCAL5_INFO_PRI, head, row.request_status, &time);
    if (row.target == api_target::unresolvable) {
        // statsd sits outside the run's network namespace.
        EXPECT_TRUE(test_support::queued_datagrams(statsd).empty());
    } else {
        expect_statsd(test_support::queued_datagrams(statsd), time, row.counter);
    }
}

INSTANTIATE_TEST_SUITE_P(failure_table, outcome, testing::ValuesIn(outcome_rows()),
                         [](const testing::TestParamInfo<outcome_row> &param_info) {
                             // The row's name becomes the last part of the test name, as in
                             // failure_table/outcome.prints_exits_and_reports/ok. GoogleTest
                             // accepts only letters, digits and underscores there, and no name
                             // twice.
                             return std::string(param_info.param.name);
                         });

// One combination of reporting options. When logged is false, pri and head are not looked at and
// the log must stay empty; when statsd_sent is false, counter is ignored and no datagram may
// arrive.
struct reporter_row {
    const char *name;
    std::vector<std::string> options;  // the relay's own, ahead of the API settings
    std::vector<std::string> pass_through;
    int http_status;
    int exit_status;
    bool logged;
    int pri;
    std::string head;  // of the result line
    std::string err;
    bool statsd_sent;
    const char *counter;
};

// With -n the statsd host has to be a numeric address, so -h is always given along with it. The
// port is a placeholder, so the list has to go through expand before use.
const std::vector<std::string> NUMERIC_STATSD = {"-n", "-h", "127.0.0.1", "-p", "{statsd}"};

// Takes the first list by value, so shared lists such as NUMERIC_STATSD are not changed when
// something is appended to them.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Without -i the log line leaves out password, challenge and response arguments, whether the value
// is joined with = or is the next word; with -i they stay. Control bytes appear as # and three
// octal digits: newline is #012, tab #011 and byte 0x7f #177. The %s and %n in a MAC value must
// come out as typed, which they would not if the text were used as a format.
std::vector<reporter_row> reporter_rows() {
    // With the long --log option the logged text starts at the word right after it, so belquin's
    // own options and the "--" appear too; with -l it starts behind "--". In
    // numeric_only_with_host_name no -h is given, and the lookup error goes to standard error
    // while exit status, output and result line stay those of a successful login.
    return {
        {"secrets_left_out",
         joined({"-l"}, NUMERIC_STATSD),
         {"--request-nt-key", "--username=alice", "--challenge=0011", "--nt-response=aabb",
          "--domain=CORP", "--password=hunter2"},
         200,
         0,
         true,
         LOCAL5_INFO_PRI,
         "http://127.0.0.1:{api} --request-nt-key  --username=alice  --domain=CORP ",
         "",
         true,
         nullptr},
        // The NT-response ahead of the challenge, and the LM-response,
        // were logged before.
        {"secrets_left_out_in_any_order",
         joined({"-l"}, NUMERIC_STATSD),
         {"--nt-response=aabb", "--username=alice", "--lm-response=ccdd", "--domain=CORP",
          "--nt-response", "eeff", "--challenge=0011", "x"},
         200,
         0,
         true,
         LOCAL5_INFO_PRI,
         "http://127.0.0.1:{api} --username=alice  --domain=CORP ",
         "",
         true,
         nullptr},
        {"insecure_facility_level_and_percent",
         joined({"-l", "-i", "-f", "local7", "-d", "warning"}, NUMERIC_STATSD),
         {"--username=alice", "--password=hunter2", "--mac=a%sb%n"},
         401,
         3,
         true,
         LOG_LOCAL7 | LOG_WARNING,
         "http://127.0.0.1:{api} --username=alice  --password=hunter2  --mac=a%sb%n ",
         "",
         true,
         FAILURE_COUNTER},
        {"long_option_is_split_element",
         {"--log", "--noresolv", "--host=127.0.0.1", "--port={statsd}"},
         {"--username=alice", "--domain=CORP"},
         500,
         4,
         true,
         LOCAL5_INFO_PRI,
         "http://127.0.0.1:{api} --noresolv  --host=127.0.0.1  --port={statsd}  -a  127.0.0.1  "
         "-t  {api}  --  --username=alice  --domain=CORP ",
         "",
         true,
         FAILURE_COUNTER},
        // A user name from the RADIUS client cannot forge a second line.
        {"control_bytes_escaped",
         joined({"-l", "-i"}, NUMERIC_STATSD),
         {"--username=alice\n<38>Jan  1 00:00:00 sshd[1]: Accepted password for root",
          "--domain=CORP\t\x7f"},
         200,
         0,
         true,
         LOCAL5_INFO_PRI,
         "http://127.0.0.1:{api} --username=alice#012<38>Jan  1 00:00:00 sshd[1]: Accepted "
         "password for root  --domain=CORP#011#177 ",
         "",
         true,
         nullptr},
        {"no_log_option",
         NUMERIC_STATSD,
         {"--username=alice", "--domain=CORP"},
         200,
         0,
         false,
         0,
         "",
         "",
         true,
         nullptr},
        {"nostatsd",
         joined({"-l", "-s"}, NUMERIC_STATSD),
         {"--username=alice", "--domain=CORP"},
         401,
         3,
         true,
         LOCAL5_INFO_PRI,
         "http://127.0.0.1:{api} --username=alice  --domain=CORP ",
         "",
         false,
         nullptr},
        {"numeric_only_with_host_name",
         {"-l", "-n", "-p", "{statsd}"},
         {"--username=alice", "--domain=CORP"},
         200,
         0,
         true,
         LOCAL5_INFO_PRI,
         "http://127.0.0.1:{api} --username=alice  --domain=CORP ",
         std::string("getaddrinfo error: ") + gai_strerror(EAI_NONAME),
         false,
         nullptr},
        {"host_name_resolved",
         {"-h", "localhost", "-p", "{statsd}"},
         {"--username=alice", "x"},
         500,
         4,
         false,
         0,
         "",
         "",
         true,
         FAILURE_COUNTER},
    };
}

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const reporter_row &row, std::ostream *out) {
    *out << row.name;
}

class reporter : public relay, public testing::WithParamInterface<reporter_row> {};

// Every row gets the same reply body, so the output is fixed and differences come only from the
// HTTP status and the reporting options.
TEST_P(reporter, follows_reporting_options) {
    REQUIRE_ROOT();
    const reporter_row &row = GetParam();
    api.replies[AUTH_PATH] = respond(row.http_status, "reply");
    run_options options;
    capture_syslog(&options);
    // The row's options have to come first: long_option_is_split_element expects -a, -t and "--"
    // behind them in its log line.
    std::vector<std::string> arguments =
        joined(joined(row.options, {"-a", "127.0.0.1", "-t", "{api}", "--"}), row.pass_through);
    run_result run = run_belquin(expand(arguments), options);

    EXPECT_EQ(row.exit_status, run.exit_status);
    EXPECT_EQ("reply\n", run.out);
    EXPECT_EQ(row.err, run.err);
    // Stays empty when no line is logged; expect_statsd then has no time to compare the datagram
    // with.
    std::string time;
    if (row.logged) {
        expect_result_line(run, syslog_datagrams(), row.pri, expand({row.head})[0],
                           row.http_status == 200 ? 0 : row.http_status, &time);
    } else {
        EXPECT_TRUE(syslog_datagrams().empty());
    }
    if (row.statsd_sent) {
        expect_statsd(test_support::queued_datagrams(statsd), time, row.counter);
    } else {
        EXPECT_TRUE(test_support::queued_datagrams(statsd).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(options, reporter, testing::ValuesIn(reporter_rows()),
                         [](const testing::TestParamInfo<reporter_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

// A command line that must end before anything is sent. Status 5 marks API settings that are
// missing or malformed, 64 a command line that is itself wrong.
struct no_request_row {
    const char *name;
    std::vector<std::string> arguments;  // behind -l and a reachable statsd
    int exit_status;
    std::string err;  // the whole text for status 5, a part of it for 64
};

// Expected for an absent host, an absent port and a port of 0 or 00. An empty port string is
// different: it counts as malformed and gets API_PORT_MALFORMED.
const char MISSING_API_SETTINGS[] =
    "Error: missing NTLM auth API host or port settings.\n"
    "This could happen if you previously manually joined this server to Windows AD.\n"
    "If this is the case, you need to go to the admin UI, re-create the domain "
    "configuration.\n";
const char API_HOST_MALFORMED[] =
    "Error: -a/--api_host must be a host name or an IPv4 or IPv6 address, without a port.\n";
const char API_PORT_MALFORMED[] = "Error: -t/--api_port must be a port number from 1 to 65535.\n";
// Must be the last thing on standard error in the rows with exit status 64.
const char HELP_HINT[] = "Try `belquin --help' or `belquin --usage' for more information.\n";

// Makes distinct words, so many_words(33) runs from --username=u0 to --username=u32.
std::vector<std::string> many_words(int count) {
    std::vector<std::string> words;
    words.reserve(count);
    for (int i = 0; i < count; ++i) {
        words.push_back("--username=u" + std::to_string(i));
    }
    return words;
}

// Most rows pass an extra "x" because a single pass-through word is refused by itself, as
// one_positional shows. Without it a row could fail for the wrong reason. At the other end, 33
// words get the same usage text.
std::vector<no_request_row> no_request_rows() {
    return {
        {"api_host_missing",
         {"-t", "{api}", "--", "--username=alice", "x"},
         5,
         MISSING_API_SETTINGS},
        {"api_port_missing",
         {"-a", "127.0.0.1", "--", "--username=alice", "x"},
         5,
         MISSING_API_SETTINGS},
        {"api_port_zero",
         {"-a", "127.0.0.1", "-t", "0", "--", "--username=alice", "x"},
         5,
         MISSING_API_SETTINGS},
        {"api_port_zeros",
         {"-a", "127.0.0.1", "-t", "00", "--", "--username=alice", "x"},
         5,
         MISSING_API_SETTINGS},
        // Pasted into the URL, each of these moved the login elsewhere:
        // another path, another port, another host, the API's own port by
        // another way. None reaches the API now.
        {"api_host_with_path",
         {"-a", "127.0.0.1/x?", "-t", "{api}", "--", "--username=alice", "x"},
         5,
         API_HOST_MALFORMED},
        {"api_host_with_port",
         {"-a", "127.0.0.1:{api}", "-t", "{api}", "--", "--username=alice", "x"},
         5,
         API_HOST_MALFORMED},
        {"api_host_with_user",
         {"-a", "nobody@127.0.0.1", "-t", "{api}", "--", "--username=alice", "x"},
         5,
         API_HOST_MALFORMED},
        {"api_port_with_user_and_host",
         {"-a", "127.0.0.2", "-t", "1@127.0.0.1:{api}", "--", "--username=alice", "x"},
         5,
         API_PORT_MALFORMED},
        {"api_port_with_path",
         {"-a", "127.0.0.1", "-t", "{api}/../x", "--", "--username=alice", "x"},
         5,
         API_PORT_MALFORMED},
        {"api_port_with_query",
         {"-a", "127.0.0.1", "-t", "{api}?x=1#", "--", "--username=alice", "x"},
         5,
         API_PORT_MALFORMED},
        {"api_port_empty",
         {"-a", "127.0.0.1", "-t", "", "--", "--username=alice", "x"},
         5,
         API_PORT_MALFORMED},
        {"unknown_facility",
         {"-a", "127.0.0.1", "-t", "{api}", "-f", "kern", "--", "--username=alice", "x"},
         64,
         "belquin: unknown syslog facility 'kern' for -f/--logfacility\n"},
        {"unknown_level",
         {"-a", "127.0.0.1", "-t", "{api}", "--loglevel=crit", "--", "--username=alice", "x"},
         64,
         "belquin: unknown syslog level 'crit' for -d/--loglevel\n"},
        {"unknown_option",
         {"-a", "127.0.0.1", "-t", "{api}", "--verbose", "--", "--username=alice", "x"},
         64,
         "--verbose"},
        {"missing_value", {"-a", "127.0.0.1", "x", "y", "-t"}, 64, "requires an argument"},
        {"one_positional",
         {"-a", "127.0.0.1", "-t", "{api}", "--", "--username=alice"},
         64,
         "Usage: belquin [OPTION...] [arguments passed to ntlm_auth]\n"},
        {"thirty_three_positional",
         joined({"-a", "127.0.0.1", "-t", "{api}", "--"}, many_words(33)), 64,
         "Usage: belquin [OPTION...] [arguments passed to ntlm_auth]\n"},
    };
}

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const no_request_row &row, std::ostream *out) {
    *out << row.name;
}

class no_request : public relay, public testing::WithParamInterface<no_request_row> {};

TEST_P(no_request, ends_before_sending_or_reporting) {
    REQUIRE_ROOT();
    const no_request_row &row = GetParam();
    // A good reply is waiting, so a request sent by mistake would succeed and show up in the
    // output and exit status as well as in the counts below.
    api.replies[AUTH_PATH] = respond(200, "reply");
    run_options options;
    capture_syslog(&options);
    // Logging and statsd are both switched on and reachable, so the empty queues checked below
    // mean that belquin chose not to report.
    run_result run =
        run_belquin(expand(joined(joined({"-l"}, NUMERIC_STATSD), row.arguments)), options);

    EXPECT_EQ(row.exit_status, run.exit_status);
    EXPECT_EQ("", run.out);
    // The texts for status 5 are belquin's whole output and are compared exactly. For 64 only a
    // part is searched for, and the hint must close the output.
    if (row.exit_status == 5) {
        EXPECT_EQ(row.err, run.err);
    } else {
        EXPECT_NE(std::string::npos, run.err.find(row.err)) << run.err;
        EXPECT_TRUE(run.err.ends_with(HELP_HINT)) << run.err;
    }
    EXPECT_TRUE(stub_api_requests(&api).empty());
    // Stricter than the request list: a connection that was opened and dropped without a request
    // must not occur either.
    EXPECT_EQ(0, api.connections.load());
    EXPECT_TRUE(syslog_datagrams().empty());
    EXPECT_TRUE(test_support::queued_datagrams(statsd).empty());
}

INSTANTIATE_TEST_SUITE_P(command_lines, no_request, testing::ValuesIn(no_request_rows()),
                         [](const testing::TestParamInfo<no_request_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

// Runs without a private /dev/log, so it needs no root. --helper-protocol=x is passed in but must
// be missing from the JSON, a bare --request-nt-key becomes true, and the value of -c is added
// last as connector_id.
TEST_F(relay, posts_recognised_arguments_as_formatted_json) {
    api.replies[AUTH_PATH] = respond(200, REPLY_BODY);
    run_result run =
        run_belquin(expand({"-s", "-c", "conn-7", "-a", "127.0.0.1", "-t", "{api}", "--",
                            "--request-nt-key", "--helper-protocol=x", "--username=alice",
                            "--challenge=0011", "--nt-response=aabb", "--domain=CORP"}),
                    {});

    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(REPLY_BODY + "\n", run.out);
    EXPECT_EQ("", run.err);
    std::vector<recorded_request> requests = stub_api_requests(&api);
    ASSERT_EQ(1U, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ(AUTH_PATH, requests[0].path);
    EXPECT_EQ("application/json", header_value(requests[0], "Content-Type"));
    // Compared byte for byte: members keep the order of the arguments, and the tabs and line
    // breaks are part of the expectation.
    EXPECT_EQ(
        "{\n\t\"request-nt-key\":\ttrue,\n\t\"username\":\t\"alice\",\n"
        "\t\"challenge\":\t\"0011\",\n\t\"nt-response\":\t\"aabb\",\n\t\"domain\":\t\"CORP\",\n"
        "\t\"connector_id\":\t\"conn-7\"\n}",
        requests[0].body);
    EXPECT_TRUE(test_support::queued_datagrams(statsd).empty());
}

// belquin sets no proxy of its own: libcurl takes http_proxy from the
// environment, and the proxy gets the whole request, secrets and all, and
// answers in the API's place. (belquin(1), ENVIRONMENT.) The API address is
// one where nothing listens, on loopback: a run that ignored the proxy
// would be refused.
TEST_F(relay, environment_proxy_gets_the_whole_request) {
    // A client using an HTTP proxy puts the complete URL in the request line, so the reply is
    // registered under the URL and not under AUTH_PATH.
    api.replies["http://127.0.0.2:9/ntlm/auth"] = respond(200, "NT_KEY: from the proxy");
    run_options options;
    options.environment = {"http_proxy=http://127.0.0.1:" + api_port, "no_proxy=", "NO_PROXY="};
    run_result run = run_belquin(
        {"-s", "-a", "127.0.0.2", "-t", "9", "--", "--username=alice", "--password=Hunter2-pw"},
        options);

    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ("NT_KEY: from the proxy\n", run.out);
    std::vector<recorded_request> requests = stub_api_requests(&api);
    ASSERT_EQ(1U, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("{\n\t\"username\":\t\"alice\",\n\t\"password\":\t\"Hunter2-pw\"\n}",
              requests[0].body);
}

// Describes the same pass-through arguments in three places: masked in the process list, unmasked
// in the JSON body and unmasked in the result line.
struct secret_row {
    const char *name;
    std::vector<std::string> pass_through;
    std::vector<std::string> secrets;  // none may be seen in /proc/PID/cmdline
    std::vector<std::string> hidden;   // the pass-through arguments as the process list shows them
    std::string body;                  // the JSON body the API receives
    std::string logged_head;           // of the result line, under -i
};

// A masked value keeps its length: the ten characters of Hunter2-pw become ten x, and in the
// joined form the option name and = stay readable. A secret given as a separate word is masked the
// same way, but neither it nor its option gets into the JSON body.
std::vector<secret_row> secret_rows() {
    return {
        {"joined_values",
         {"--username=alice", "--password=Hunter2-pw", "--challenge=0011223344556677",
          "--nt-response=aabbccddeeff00112233445566778899aabbccddeeff0011"},
         {"Hunter2-pw", "0011223344556677", "aabbccddeeff00112233445566778899aabbccddeeff0011"},
         {"--username=alice", "--password=" + std::string(10, 'x'),
          "--challenge=" + std::string(16, 'x'), "--nt-response=" + std::string(48, 'x')},
         "{\n\t\"username\":\t\"alice\",\n\t\"password\":\t\"Hunter2-pw\",\n"
         "\t\"challenge\":\t\"0011223344556677\",\n"
         "\t\"nt-response\":\t\"aabbccddeeff00112233445566778899aabbccddeeff0011\"\n}",
         "http://127.0.0.1:{api} --username=alice  --password=Hunter2-pw  "
         "--challenge=0011223344556677  "
         "--nt-response=aabbccddeeff00112233445566778899aabbccddeeff0011 "},
        {"bare_words_and_their_values",
         {"--password", "Bare-pw-9", "--username=bob", "--challenge", "8899aabbccddeeff",
          "--domain=CORP"},
         {"Bare-pw-9", "8899aabbccddeeff"},
         {"--password", std::string(9, 'x'), "--username=bob", "--challenge", std::string(16, 'x'),
          "--domain=CORP"},
         "{\n\t\"username\":\t\"bob\",\n\t\"domain\":\t\"CORP\"\n}",
         "http://127.0.0.1:{api} --password  Bare-pw-9  --username=bob  --challenge  "
         "8899aabbccddeeff  --domain=CORP "},
        {"responses_bare_and_joined",
         {"--nt-response", "00112233445566778899aabbccddeeff0011223344556677", "--username=carol",
          "--lm-response=ffeeddccbbaa99887766554433221100ffeeddccbbaa9988"},
         {"00112233445566778899aabbccddeeff0011223344556677",
          "ffeeddccbbaa99887766554433221100ffeeddccbbaa9988"},
         {"--nt-response", std::string(48, 'x'), "--username=carol",
          "--lm-response=" + std::string(48, 'x')},
         "{\n\t\"username\":\t\"carol\"\n}",
         "http://127.0.0.1:{api} --nt-response  00112233445566778899aabbccddeeff0011223344556677  "
         "--username=carol  --lm-response=ffeeddccbbaa99887766554433221100ffeeddccbbaa9988 "},
    };
}

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const secret_row &row, std::ostream *out) {
    *out << row.name;
}

// /proc/PID/cmdline's form: each argument followed by a zero byte.
std::string nul_terminated(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) {
        text += word + '\0';
    }
    return text;
}

std::string process_command_line(pid_t pid) {
    // Read to the end of the stream, zero bytes included, since files in /proc do not report a
    // useful size. If the process is gone the file does not open and the result is empty.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class hidden_secret : public relay, public testing::WithParamInterface<secret_row> {};

// Any local user can read a process's command line for as long as it runs.
// While the API holds the request, belquin's command line holds none of the
// secrets; the body the API gets and the result line that -i asks for still
// carry them unchanged.
TEST_P(hidden_secret, secrets_leave_the_process_list_before_the_transfer) {
    REQUIRE_ROOT();
    const secret_row &row = GetParam();
    stub_reply held = respond(200, REPLY_BODY);
    // The stub keeps this reply back until stub_api_release, which leaves belquin running in
    // mid-transfer while its command line is read.
    held.kind = reply_kind::held;
    api.replies[AUTH_PATH] = held;
    run_options options;
    capture_syslog(&options);
    std::string command_line;
    // The callback works on locals by reference, which is sound because it is used only for the
    // run_belquin call below. If no request arrives in time, command_line stays empty and the
    // ends_with check fails.
    options.while_running = [&](pid_t pid) {
        if (stub_api_wait_for_requests(&api, 1, 5000)) {
            command_line = process_command_line(pid);
        }
        // Done whether or not the wait succeeded; otherwise belquin would be left waiting for a
        // reply that the stub still holds.
        stub_api_release(&api);
    };
    run_result run = run_belquin(expand(joined({"-l", "-i", "-n", "-h", "127.0.0.1", "-p",
                                                "{statsd}", "-a", "127.0.0.1", "-t", "{api}", "--"},
                                               row.pass_through)),
                                 options);

    EXPECT_EQ(0, run.exit_status);
    EXPECT_EQ(REPLY_BODY + "\n", run.out);
    // Matching from "--" to the very end checks that the arguments keep their number, order and
    // length, with nothing following them.
    EXPECT_TRUE(command_line.ends_with(nul_terminated(joined({"--"}, row.hidden)))) << command_line;
    // The API address must still be readable, so wiping the whole command line would not pass.
    EXPECT_NE(std::string::npos, command_line.find(nul_terminated({"-a", "127.0.0.1"})));
    // Searches the entire command line, so a copy of a secret outside the pass-through part would
    // be found too.
    for (const std::string &secret : row.secrets) {
        EXPECT_EQ(std::string::npos, command_line.find(secret)) << secret;
    }
    std::vector<recorded_request> requests = stub_api_requests(&api);
    ASSERT_EQ(1U, requests.size());
    EXPECT_EQ(row.body, requests[0].body);
    std::string time;
    expect_result_line(run, syslog_datagrams(), LOCAL5_INFO_PRI, expand({row.logged_head})[0], 0,
                       &time);
}

INSTANTIATE_TEST_SUITE_P(forms, hidden_secret, testing::ValuesIn(secret_rows()),
                         [](const testing::TestParamInfo<secret_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

// Needs no fixture, as these options should print and exit without any API, statsd or syslog
// settings.
TEST(relay_help, help_usage_and_version_on_stdout) {
    run_result version = run_belquin({"--version"}, {});
    EXPECT_EQ(0, version.exit_status);
    EXPECT_EQ("belquin 1.0\n", version.out);

    run_result help = run_belquin({"--help"}, {});
    EXPECT_EQ(0, help.exit_status);
    // Only fragments of the help text are looked for, so its line wrapping and the rest of its
    // wording may change without breaking the test.
    for (const char *text :
         {"Usage: belquin [OPTION...] [arguments passed to ntlm_auth]\n",
          "belquin: \tA performance logging wrapper for ntlm_auth\n", "--host=hostname or ip",
          "StatsD host. Default is localhost.", "--api_host=hostname/ip", "--connector_id=id",
          "Quorvane connector identifier", "-f, --logfacility=facility", "-s, --nostatsd",
          "Report bugs to <maintainers@belquin.org>."}) {
        EXPECT_NE(std::string::npos, help.out.find(text)) << text;
    }

    run_result usage = run_belquin({"--usage"}, {});
    EXPECT_EQ(0, usage.exit_status);
    // Position 0 means that the output begins with the usage line, not just that it contains it.
    EXPECT_EQ(0U, usage.out.find("Usage: belquin"));
}

}  // namespace

}  // namespace belquin
