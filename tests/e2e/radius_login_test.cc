// SPDX-License-Identifier: MIT
// Real logins end to end: radtest, radclient and eapol_test (with the
// shipped configurations of contrib/freeradius/eapol_test, EAP-MSCHAPv2
// and PEAP-MSCHAPv2 against certificates made for the test) ask a real
// FreeRADIUS, whose mschap module runs belquin as its ntlm_auth program,
// which asks the NTLM auth API stand-in. Each case checks what the client
// got back, the statsd datagrams belquin sent and its syslog line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "datagram_listener.h"
#include "files.h"
#include "mschap.h"
#include "radius_clients.h"
#include "services.h"
#include "verdict.h"

namespace e2e {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr const char *SECRET = "e2e-Secret";
constexpr const char *PASSWORD = "Tr0ub4dor&3";
constexpr const char *EXPIRED_PASSWORD = "0ld-But-Right";
// Differs from PASSWORD only in the case of its first letter, so the refusal also shows that case
// counts.
constexpr const char *WRONG_PASSWORD = "tr0ub4dor&3";
// Chosen to lie between belquin's bound of 2500 ms and the 10 s after which FreeRADIUS would give
// up, so that belquin is the one that ends the wait.
constexpr unsigned SLOW_API_DELAY_MS = 4000;
// libcurl checks its timeout on a millisecond clock of its own and may end
// the transfer a little before the bound, as belquin measures it.
constexpr double LIBCURL_TIMER_TOLERANCE_MS = 5.0;

// The counters are whole datagrams, newline included, because the test compares them for equality.
constexpr const char *TIMEOUT_COUNTER = "ntlm_auth.timeout:1|c\n";
constexpr const char *FAILURE_COUNTER = "ntlm_auth.failures:1|c\n";

// peap_mschapv2_other_server: the shipped PEAP configuration, its server
// name set to one the RADIUS server's certificate is not issued for.
enum class login_method {
    mschapv1,
    mschapv2,
    eap_mschapv2,
    peap_mschapv2,
    peap_mschapv2_other_server
};
enum class api_state { running, stopped, slow };

// A table of cases: the padding does not matter, the reading order does.
struct login_case {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char *name;
    login_method method;
    const char *user;
    const char *password;
    api_state api;
    bool accepted;
    // Set only in the rows where radtest or radclient is refused with status 401; a null skips the
    // check.
    const char *mschap_error;  // expected inside MS-CHAP-Error, or nullptr
    // 0 for an accepted login, 401 for a refused one, 15 when the API is stopped or too slow. The
    // row with the wrong certificate name has 0 as a filler: its test returns before reading it.
    int request_status;        // belquin's status in its syslog line
    // A null doesn't skip the check: it demands that no datagram follows the timing.
    const char *counter;       // statsd counter after the timing, or nullptr
};

const login_case CASES[] = {
    {"mschapv1_right_password", login_method::mschapv1, "alice", PASSWORD, api_state::running, true,
     nullptr, 0, nullptr},
    {"mschapv1_wrong_password", login_method::mschapv1, "alice", WRONG_PASSWORD, api_state::running,
     false, "E=691", 401, FAILURE_COUNTER},
    {"mschapv1_expired_account", login_method::mschapv1, "olga", EXPIRED_PASSWORD,
     api_state::running, false, "E=648", 401, FAILURE_COUNTER},
    {"mschapv2_right_password", login_method::mschapv2, "alice", PASSWORD, api_state::running, true,
     nullptr, 0, nullptr},
    {"mschapv2_wrong_password", login_method::mschapv2, "alice", WRONG_PASSWORD, api_state::running,
     false, "E=691", 401, FAILURE_COUNTER},
    {"mschapv2_expired_account", login_method::mschapv2, "olga", EXPIRED_PASSWORD,
     api_state::running, false, "E=648", 401, FAILURE_COUNTER},
    {"eap_mschapv2_right_password", login_method::eap_mschapv2, "alice", PASSWORD,
     api_state::running, true, nullptr, 0, nullptr},
    {"eap_mschapv2_wrong_password", login_method::eap_mschapv2, "alice", WRONG_PASSWORD,
     api_state::running, false, nullptr, 401, FAILURE_COUNTER},
    {"peap_mschapv2_right_password", login_method::peap_mschapv2, "alice", PASSWORD,
     api_state::running, true, nullptr, 0, nullptr},
    {"peap_mschapv2_wrong_password", login_method::peap_mschapv2, "alice", WRONG_PASSWORD,
     api_state::running, false, nullptr, 401, FAILURE_COUNTER},
    {"peap_mschapv2_certificate_for_another_name", login_method::peap_mschapv2_other_server,
     "alice", PASSWORD, api_state::running, false, nullptr, 0, nullptr},
    {"api_stopped", login_method::mschapv2, "alice", PASSWORD, api_state::stopped, false, nullptr,
     15, TIMEOUT_COUNTER},
    {"api_slower_than_timeout", login_method::mschapv2, "alice", PASSWORD, api_state::slow, false,
     nullptr, 15, TIMEOUT_COUNTER},
};

// Everything the suite starts once and stops at the end.
struct suite_services {
    // Stays empty until the folder exists, which is how tear_down_services knows whether there is
    // one to remove. Certificates, users file, logs and the syslog socket all live below it.
    std::string work_dir;
    std::string certs;  // the FreeRADIUS eap module's, for PEAP
    test_support::datagram_listener statsd_sink;
    test_support::datagram_listener syslog_sink;
    std::string users_path;
    ntlm_api_service api{{}, 0, ""};
    api_state api_now = api_state::stopped;
    freeradius_service radius{{}, {}, ""};
    // Kept here because the suite is set up once but each case has to fail with the reason; ""
    // means that everything started.
    std::string setup_error;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const login_case &c, std::ostream *os) {  // NOLINT(readability-identifier-naming)
    *os << c.name;
}

// Null unless the suite runs as root. log_in and the test body use it unchecked and rely on SetUp
// having stopped the case before them.
suite_services *running_services = nullptr;

bool running_as_root() {
    return geteuid() == 0;
}

std::string lowercase(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The password is hashed to the NT hash and that to the NT_KEY, 16 bytes or 32 digits, the value
// expected at the end of the MPPE keys.
std::string nt_key_hex(const std::string &password) {
    ntlm_api::nt_hash hash{};
    ntlm_api::nt_password_hash(password, &hash);
    const ntlm_api::nt_hash key = ntlm_api::nt_key(hash);
    return lowercase(ntlm_api::hex_encode(key.data(), key.size()));
}

// Brings the stand-in into the state a case needs, on the port FreeRADIUS
// was configured with.
bool put_api_in_state(suite_services *s, api_state wanted) {
    if (s->api_now == wanted && (wanted == api_state::stopped || child_running(s->api.process))) {
        return true;
    }
    // The old process has to go first, since the new one takes the same port. That port is fixed
    // in the belquin command FreeRADIUS was started with, so another one would never be asked.
    stop_ntlm_api(&s->api);
    // Recorded before the start is tried: if that fails, the state correctly reads stopped and the
    // next case tries again.
    s->api_now = api_state::stopped;
    if (wanted == api_state::stopped) {
        return true;
    }
    const unsigned delay = wanted == api_state::slow ? SLOW_API_DELAY_MS : 0;
    if (!start_ntlm_api(NTLM_API_PROGRAM, s->users_path, s->api.port, delay,
                        s->work_dir + "/ntlm-api.log", &s->api)) {
        return false;
    }
    s->api_now = wanted;
    return true;
}

std::string set_up_services(suite_services *s) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char work_template[] = "/tmp/belquin-e2e.XXXXXX";
    if (mkdtemp(work_template) == nullptr) {
        return "cannot create a temporary folder";
    }
    s->work_dir = work_template;
    s->certs = s->work_dir + "/certs";
    const command_result made = run_command({MAKE_TEST_CERTIFICATES_SCRIPT, s->certs}, "", 60.0);
    if (!made.finished || made.exit_status != 0) {
        return "make-test-certificates failed: " + made.output;
    }
    s->users_path = s->work_dir + "/users";
    // One account a line, name then password; the word expired after olga's is what the
    // expired-account cases rely on.
    write_file(s->users_path,
               std::string("alice ") + PASSWORD + "\nolga " + EXPIRED_PASSWORD + " expired\n");
    const std::string devlog = s->work_dir + "/devlog";
    std::string error;
    if (!open_udp_listener(&s->statsd_sink, {}, &error) ||
        !open_unix_listener(&s->syslog_sink, devlog, {}, &error)) {
        return "cannot open the statsd or syslog sink: " + error;
    }
    // Port 0 leaves the choice open; s->api.port then holds the port in use, for the belquin
    // command below and for later restarts. The second 0 means no delay.
    if (!start_ntlm_api(NTLM_API_PROGRAM, s->users_path, 0, 0, s->work_dir + "/ntlm-api.log",
                        &s->api)) {
        return "the NTLM auth API stand-in did not start:\n" +
               read_file(s->work_dir + "/ntlm-api.log");
    }
    s->api_now = api_state::running;

    freeradius_setup setup;
    setup.work_dir = s->work_dir;
    setup.mschap_snippet = SOURCE_DIR "/contrib/freeradius/mschap-belquin";
    setup.devlog_socket = devlog;
    // -a and -t give the address and port of the API, -h and -p those of the statsd sink.
    setup.belquin_command = std::string(BELQUIN_PROGRAM) + " -a 127.0.0.1 -t " +
                            std::to_string(s->api.port) + " -h 127.0.0.1 -p " +
                            std::to_string(s->statsd_sink.port) + " -n -l";
    setup.secret = SECRET;
    // Needed for the PEAP cases; the HTTPS fixture further down logs in with plain MS-CHAPv2 and
    // leaves it unset.
    setup.eap_tls_dir = s->certs;
    if (!start_freeradius(setup, &s->radius, &error)) {
        return error;
    }
    return "";
}

void tear_down_services(suite_services *s) {
    stop_freeradius(&s->radius);
    stop_ntlm_api(&s->api);
    close_listener(&s->statsd_sink);
    close_listener(&s->syslog_sink);
    if (!s->work_dir.empty()) {
        std::error_code ignored;
        // The error_code overload reports a failed removal there and not by an exception, so a
        // leftover file doesn't fail the suite.
        std::filesystem::remove_all(s->work_dir, ignored);
    }
}

radius_reply log_in(const login_case &c) {
    const radius_server &server = running_services->radius.server;
    // There is no default label, so that a compiler warning for unhandled enumerators can point
    // out a new login_method. A value outside the enum falls through to an unanswered reply.
    switch (c.method) {
        case login_method::mschapv1:
            return login_mschapv1(server, c.user, c.password);
        case login_method::mschapv2:
            return login_mschapv2(server, c.user, c.password);
        case login_method::eap_mschapv2:
            return login_eap_mschapv2(server, c.user, c.password, running_services->work_dir);
        case login_method::peap_mschapv2:
            return login_peap_mschapv2(server, c.user, c.password,
                                       running_services->certs + "/ca.pem", "localhost",
                                       running_services->work_dir);
        // The CA file is the same as in the case above and only the name differs, so a failure
        // here comes from the name check and not from an unknown issuer.
        case login_method::peap_mschapv2_other_server:
            return login_peap_mschapv2(server, c.user, c.password,
                                       running_services->certs + "/ca.pem", "radius.example.org",
                                       running_services->work_dir);
    }
    return radius_reply{};
}

// "ntlm_auth.time:12.5|ms\n" -> "12.5"; "" if the datagram has another form.
std::string statsd_time(const std::string &datagram) {
    const std::string head = "ntlm_auth.time:";
    const std::string tail = "|ms\n";
    // The prefix has 15 characters and the suffix 4, so 19 or fewer leave no room for a number.
    // The size test also stands before the subtraction, which would wrap on a shorter datagram.
    if (datagram.rfind(head, 0) != 0 || datagram.size() <= head.size() + tail.size() ||
        datagram.compare(datagram.size() - tail.size(), tail.size(), tail) != 0) {
        return "";
    }
    // For 12.5 the datagram has 23 characters, and the 4 from position 15 are returned.
    return datagram.substr(head.size(), datagram.size() - head.size() - tail.size());
}

// Takes the first occurrence of before and the first after that follows it; if either is missing
// the result is "". From " time: 12.5 ms, status: 0" the test gets 12.5.
std::string text_between(const std::string &text, const std::string &before,
                         const std::string &after) {
    const size_t start = text.find(before);
    if (start == std::string::npos) {
        return "";
    }
    const size_t from = start + before.size();
    const size_t end = text.find(after, from);
    return end == std::string::npos ? "" : text.substr(from, end - from);
}

// The socket stands in for /dev/log, where other programs may write too. Keeping only this ident
// lets the test demand exactly one line.
std::vector<std::string> relay_syslog_lines(const std::vector<std::string> &datagrams) {
    std::vector<std::string> lines;
    for (const std::string &d : datagrams) {
        if (d.find(" radius-debug[") != std::string::npos) {
            lines.push_back(d);
        }
    }
    return lines;
}

std::string outcome_name(const radius_reply &reply) {
    if (!reply.answered) {
        return "no answer";
    }
    return reply.accepted ? "Access-Accept" : "Access-Reject";
}

// The services are shared by all cases, so SetUp restores what one case could pass on to the next:
// the state of the API and the datagrams still queued.
class radius_login : public testing::TestWithParam<login_case> {
  protected:
    static void SetUpTestSuite() {
        if (!running_as_root()) {
            // Leaves running_services null; SetUp then ends each case before it is used.
            return;
        }
        running_services = new suite_services;
        // Only stored here; SetUp asserts on it, so every case reports the reason.
        running_services->setup_error = set_up_services(running_services);
    }

    static void TearDownTestSuite() {
        if (running_services != nullptr) {
            // Runs after a failed setup as well, and so removes a half-started suite.
            tear_down_services(running_services);
            delete running_services;
            running_services = nullptr;
        }
    }

    void SetUp() override {
        if (!running_as_root()) {
            return skip_or_fail("needs root: runs FreeRADIUS and private mount namespaces");
        }
        // A fatal failure in SetUp keeps gtest from running the test body, so the body can count
        // on working services.
        ASSERT_EQ(running_services->setup_error, "");
        ASSERT_TRUE(put_api_in_state(running_services, GetParam().api))
            << read_file(running_services->work_dir + "/ntlm-api.log");
        // The results are dropped on purpose: the calls take out what an earlier case left queued,
        // which would otherwise be counted as this login's reports.
        queued_datagrams(running_services->statsd_sink);
        queued_datagrams(running_services->syslog_sink);
    }
};

// Logs in once, collects what reached both sinks, and compares the client's reply, the statsd
// datagrams and the syslog line with the row. The reports are also checked against each other,
// since the time in both must be the same.
TEST_P(radius_login, replies_and_reports) {
    const login_case &c = GetParam();
    const radius_reply reply = log_in(c);

    // belquin reports before it exits, and FreeRADIUS answers only after
    // that, so its datagrams are already queued; the waits are a margin.
    const std::vector<std::string> statsd =
        receive_datagrams(running_services->statsd_sink, 2.0, 0.2);
    const std::vector<std::string> syslog =
        relay_syslog_lines(receive_datagrams(running_services->syslog_sink, 2.0, 0.2));
    // The fallback to "" is for the printout below, which comes before the assertion that there is
    // exactly one line.
    const std::string relay_line = syslog.empty() ? "" : syslog.front();
    printf("[%s] %s after %.3f s\n  statsd: ", c.name, outcome_name(reply).c_str(), reply.seconds);
    for (const std::string &d : statsd) {
        // Leaves off the last character, the newline in the expected datagrams, to keep the output
        // on one line. An empty datagram gets 0 subtracted, as 0 - 1 would wrap.
        printf("%.*s ", static_cast<int>(d.size() - (d.empty() ? 0 : 1)), d.c_str());
    }
    printf("\n  syslog: %s\n", relay_line.c_str());

    const std::string context = "client said:\n" + reply.transcript + "\nFreeRADIUS log:\n" +
                                read_file(running_services->radius.log_path);

    // Returns early because the checks further down need a timing datagram and a syslog line, and
    // this case must produce neither.
    if (c.method == login_method::peap_mschapv2_other_server) {
        // The client stops at the server's certificate: it never sends the
        // inner login, so neither mschap nor belquin runs.
        EXPECT_FALSE(reply.accepted) << context;
        EXPECT_NE(reply.transcript.find("Domain suffix mismatch"), std::string::npos) << context;
        EXPECT_EQ(statsd, std::vector<std::string>{});
        EXPECT_EQ(syslog, std::vector<std::string>{});
        return;
    }

    // What the RADIUS client got back.
    ASSERT_TRUE(reply.answered) << context;
    EXPECT_EQ(reply.accepted, c.accepted) << context;
    if (c.mschap_error != nullptr) {
        // A missing attribute reads as "", in which the code isn't found, so the case fails and
        // doesn't pass unnoticed. The search is for a part of the value because the attribute
        // holds more than the code.
        EXPECT_NE(reply_attribute(reply, "MS-CHAP-Error").find(c.mschap_error), std::string::npos)
            << context;
    }
    // Only for radclient, which doesn't check the server's proof itself; eapol_test does so before
    // it reports success.
    if (c.accepted && c.method == login_method::mschapv2) {
        // FreeRADIUS derives the authenticator response from belquin's NT_KEY.
        EXPECT_NE(reply.expected_authenticator_response, "");
        // The line above matters here: without it, two empty strings would count as a match.
        EXPECT_EQ(reply.received_authenticator_response, reply.expected_authenticator_response)
            << context;
    }
    if (c.accepted && c.method == login_method::mschapv1) {
        // Its MPPE keys carry the NT_KEY: 8 bytes of LM key, then it.
        const std::string keys = lowercase(reply_attribute(reply, "MS-CHAP-MPPE-Keys"));
        // The NT_KEY is the last 32 digits. 0x and 24 bytes make 50 characters, so the comparison
        // starts at 18; a shorter value is compared whole and fails, where a wrapped offset would
        // make substr throw.
        EXPECT_EQ(keys.substr(keys.size() < 32 ? 0 : keys.size() - 32), nt_key_hex(c.password))
            << context;
    }
    // The stopped and the slow case expect the same status and counter, so the duration is what
    // tells a refused connection from an expired wait.
    if (c.api == api_state::stopped) {
        EXPECT_LT(reply.seconds, 2.0) << "a refused connection must fail at once";
    }
    if (c.api == api_state::slow) {
        // belquin gives up after 2.5 s, FreeRADIUS would only after 10 s.
        EXPECT_GE(reply.seconds, 2.4);
        EXPECT_LT(reply.seconds, 9.0);
    }

    // The statsd datagrams: the timing, then at most one counter.
    ASSERT_FALSE(statsd.empty()) << "no statsd datagram";
    // Kept as text, since the syslog line has to show the same digits.
    const std::string time_text = statsd_time(statsd.front());
    EXPECT_NE(time_text, "") << statsd.front();
    // Skipping the first element is valid only because the assertion above has ruled out an empty
    // list.
    const std::vector<std::string> counters(statsd.begin() + 1, statsd.end());
    // Comparing whole lists catches a missing counter, a wrong one and an additional one alike.
    EXPECT_EQ(counters, c.counter == nullptr ? std::vector<std::string>{}
                                             : std::vector<std::string>{c.counter});
    if (c.api == api_state::slow) {
        // The whole bound, within libcurl's timer: it may fire a fraction
        // of a millisecond early (2499.71 ms has been seen).
        EXPECT_GE(strtod(time_text.c_str(), nullptr), 2500.0 - LIBCURL_TIMER_TOLERANCE_MS);
    }

    // The syslog line: one, under belquin's ident, with the user and the
    // outcome, and nothing secret.
    ASSERT_EQ(syslog.size(), 1u) << context;
    // The priority is facility times 8 plus severity: 21 * 8 + 6 = 174. rfind from position 0
    // matches only at the start of the line.
    EXPECT_EQ(relay_line.rfind("<174>", 0), 0u) << relay_line;  // local5.info
    // The blanks after the name are part of the search, so a longer name beginning with this one
    // wouldn't match.
    EXPECT_NE(relay_line.find(std::string("--username=") + c.user + "  "), std::string::npos)
        << relay_line;
    EXPECT_NE(
        relay_line.find("http://127.0.0.1:" + std::to_string(running_services->api.port) + " "),
        std::string::npos)
        << relay_line;
    EXPECT_EQ(text_between(relay_line, " time: ", " ms, status: "), time_text) << relay_line;
    // The 8 is the length of "status: ". The comparison runs to the end of the line, so nothing
    // may follow the number, not even a newline.
    EXPECT_EQ(relay_line.substr(relay_line.rfind("status: ") + 8), std::to_string(c.request_status))
        << relay_line;
    // Neither the password nor the options that carry the challenge and the response may appear in
    // the log.
    EXPECT_EQ(relay_line.find(c.password), std::string::npos) << relay_line;
    EXPECT_EQ(relay_line.find("--challenge"), std::string::npos) << relay_line;
    EXPECT_EQ(relay_line.find("--nt-response"), std::string::npos) << relay_line;
    // The EAP clients leave this empty, and an empty string is found at position 0 of any line,
    // which would fail the check.
    if (!reply.nt_response_hex.empty()) {
        EXPECT_EQ(lowercase(relay_line).find(reply.nt_response_hex), std::string::npos)
            << relay_line;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, radius_login, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<login_case> &case_info) {
                             // gtest needs unique names made of letters, digits and underscores,
                             // so the name column of CASES has to keep to that.
                             return std::string(case_info.param.name);
                         });

// One login over HTTPS: FreeRADIUS runs belquin -S, which checks the
// stand-in's certificate against a CA made for this test before it sends
// the login, and the reply still reaches the RADIUS client intact.
class radius_https_login : public testing::Test {
  protected:
    void SetUp() override {
        if (!running_as_root()) {
            return skip_or_fail("needs root: runs FreeRADIUS and private mount namespaces");
        }
        char work_template[] = "/tmp/belquin-e2e-https.XXXXXX";
        ASSERT_NE(mkdtemp(work_template), nullptr);
        work_dir = work_template;
        const std::string certs = work_dir + "/certs";
        const command_result made = run_command({MAKE_TEST_CERTIFICATES_SCRIPT, certs}, "", 60.0);
        ASSERT_TRUE(made.finished && made.exit_status == 0) << made.output;
        const std::string users = work_dir + "/users";
        write_file(users, std::string("alice ") + PASSWORD + "\n");
        const std::string devlog = work_dir + "/devlog";
        std::string sink_error;
        ASSERT_TRUE(open_udp_listener(&statsd_sink, {}, &sink_error)) << sink_error;
        ASSERT_TRUE(open_unix_listener(&syslog_sink, devlog, {}, &sink_error)) << sink_error;
        ASSERT_TRUE(start_ntlm_api(NTLM_API_PROGRAM, users, 0, 0, work_dir + "/ntlm-api.log", &api,
                                   certs + "/localhost.pem", certs + "/localhost.key"))
            << read_file(work_dir + "/ntlm-api.log");

        freeradius_setup setup;
        setup.work_dir = work_dir;
        setup.mschap_snippet = SOURCE_DIR "/contrib/freeradius/mschap-belquin";
        setup.devlog_socket = devlog;
        setup.belquin_command = std::string(BELQUIN_PROGRAM) + " -S -a localhost -t " +
                                std::to_string(api.port) + " -h 127.0.0.1 -p " +
                                std::to_string(statsd_sink.port) + " -n -l --cacert=" + certs +
                                "/ca.pem";
        setup.secret = SECRET;
        std::string error;
        ASSERT_TRUE(start_freeradius(setup, &radius, &error)) << error;
    }

    // gtest calls this even when SetUp has skipped or failed halfway, so the services may still
    // hold their initial values and work_dir may be empty.
    void TearDown() override {
        stop_freeradius(&radius);
        stop_ntlm_api(&api);
        close_listener(&statsd_sink);
        close_listener(&syslog_sink);
        if (!work_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(work_dir, ignored);
        }
    }

    std::string work_dir;
    test_support::datagram_listener statsd_sink;
    test_support::datagram_listener syslog_sink;
    ntlm_api_service api{{}, 0, ""};
    freeradius_service radius{{}, {}, ""};
};

TEST_F(radius_https_login, mschapv2_login_over_verified_https) {
    const radius_reply reply = login_mschapv2(radius.server, "alice", PASSWORD);
    const std::vector<std::string> statsd = receive_datagrams(statsd_sink, 2.0, 0.2);
    const std::vector<std::string> syslog =
        relay_syslog_lines(receive_datagrams(syslog_sink, 2.0, 0.2));
    const std::string context = "client said:\n" + reply.transcript + "\nFreeRADIUS log:\n" +
                                read_file(radius.log_path) + "\nAPI log:\n" +
                                read_file(api.log_path);

    ASSERT_TRUE(reply.answered) << context;
    EXPECT_TRUE(reply.accepted) << context;
    EXPECT_NE(reply.expected_authenticator_response, "");
    // A match shows that the NT_KEY came through the HTTPS path unchanged, as FreeRADIUS derives
    // this response from it.
    EXPECT_EQ(reply.received_authenticator_response, reply.expected_authenticator_response)
        << context;
    EXPECT_NE(read_file(api.log_path).find("user=\"alice\" outcome=accepted status=200"),
              std::string::npos)
        << context;
    ASSERT_EQ(syslog.size(), 1u) << context;
    // The scheme and host show that belquin used HTTPS and the name it was given.
    EXPECT_NE(syslog[0].find("https://localhost:" + std::to_string(api.port) + " "),
              std::string::npos)
        << syslog[0];
    EXPECT_EQ(syslog[0].substr(syslog[0].rfind("status: ") + 8), "0") << syslog[0];
    // Exactly one, the timing: an accepted login sends no counter.
    ASSERT_EQ(statsd.size(), 1u);
    EXPECT_NE(statsd_time(statsd[0]), "") << statsd[0];
}

}  // namespace

}  // namespace e2e
