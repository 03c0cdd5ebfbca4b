// SPDX-License-Identifier: MIT
// Real logins through FreeRADIUS's mschap module in winbind mode: radtest,
// radclient and eapol_test ask a real FreeRADIUS, whose module asks the
// winbind pipe through libwbclient, where belquind answers and relays to
// the NTLM auth API stand-in. FreeRADIUS runs in a private mount namespace
// with a tmpfs over /run/samba, and belquind in the same namespace. The
// MPPE keys are compared with those of a second FreeRADIUS that knows the
// users' NT-Password itself (the local floor); the site uses the shipped
// Auth-Type section, so a login belquind cannot decide gets no answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "belquind_process.h"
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

// Goes into both FreeRADIUS setups through radius_setup. start_freeradius copies it into
// radius_server, so the clients and the server agree on it.
constexpr const char *SECRET = "e2e-Secret";
constexpr const char *PASSWORD = "Tr0ub4dor&3";
constexpr const char *EXPIRED_PASSWORD = "0ld-But-Right";
constexpr const char *LOCKED_PASSWORD = "L0cked-0ut";
// Differs from PASSWORD only in the case of its first letter, so a comparison that ignored case
// would let the wrong-password cases in.
constexpr const char *WRONG_PASSWORD = "tr0ub4dor&3";
// Longer than the 2.5 s after which belquind gives up, so in the slow state the API's answer comes
// too late to count.
constexpr unsigned SLOW_API_DELAY_MS = 4000;
constexpr auto STOP_GRACE = std::chrono::milliseconds(5000);

enum class login_method { mschapv1, mschapv2, eap_mschapv2 };
enum class api_state { running, stopped, slow };
// Silence is an outcome of its own: a client that gets no answer has not been rejected, and the
// cases without a working API or daemon depend on that difference.
enum class expected { accept, reject, no_answer };

// One row of the table: the state the services must be in, the login to make, and what the client,
// syslog and statsd should then show. The request_status values in use are 0 for a success, 401
// for a refused login, 15 for an API that is stopped or too slow, and -1 when the daemon is down
// and can log nothing.
struct login_case {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char *name;
    login_method method;
    const char *user;
    const char *password;
    api_state api;
    bool daemon_running;
    expected outcome;
    const char *mschap_error;  // inside MS-CHAP-Error, or nullptr
    int request_status;        // in belquind's syslog line; -1: no line
};

// The order matters for the last two rows. daemon_stopped leaves belquind down, so the fixture has
// to start it again for daemon_restarted, which then shows that the FreeRADIUS already running
// gets answers from a new daemon. Run on its own, that row finds the daemon still up from the
// setup and is a plain login.
const login_case CASES[] = {
    {"mschapv1_right_password", login_method::mschapv1, "alice", PASSWORD, api_state::running, true,
     expected::accept, nullptr, 0},
    {"mschapv2_right_password", login_method::mschapv2, "alice", PASSWORD, api_state::running, true,
     expected::accept, nullptr, 0},
    {"eap_mschapv2_right_password", login_method::eap_mschapv2, "alice", PASSWORD,
     api_state::running, true, expected::accept, nullptr, 0},
    {"mschapv1_wrong_password", login_method::mschapv1, "alice", WRONG_PASSWORD, api_state::running,
     true, expected::reject, "E=691", 401},
    {"mschapv2_wrong_password", login_method::mschapv2, "alice", WRONG_PASSWORD, api_state::running,
     true, expected::reject, "E=691", 401},
    {"mschapv2_expired_account", login_method::mschapv2, "olga", EXPIRED_PASSWORD,
     api_state::running, true, expected::reject, "E=648", 401},
    {"mschapv2_locked_account", login_method::mschapv2, "lou", LOCKED_PASSWORD, api_state::running,
     true, expected::reject, "E=691", 401},
    {"eap_mschapv2_wrong_password", login_method::eap_mschapv2, "alice", WRONG_PASSWORD,
     api_state::running, true, expected::reject, nullptr, 401},
    {"api_stopped", login_method::mschapv2, "alice", PASSWORD, api_state::stopped, true,
     expected::no_answer, nullptr, 15},
    {"api_slower_than_bound", login_method::mschapv2, "alice", PASSWORD, api_state::slow, true,
     expected::no_answer, nullptr, 15},
    {"daemon_stopped", login_method::mschapv2, "alice", PASSWORD, api_state::running, false,
     expected::no_answer, nullptr, -1},
    {"daemon_restarted", login_method::mschapv2, "alice", PASSWORD, api_state::running, true,
     expected::accept, nullptr, 0},
};

// Everything the tests share, owned by the test environment. api_now must follow what is really
// running, because put_api_in_state relies on it to skip needless restarts, and setup_error stays
// empty when all services came up.
struct suite_services {
    std::string work_dir;
    datagram_listener statsd_sink;
    datagram_listener syslog_sink;
    std::string users_path;
    ntlm_api_service api{{}, 0, ""};
    api_state api_now = api_state::stopped;
    freeradius_service radius{{}, {}, ""};  // winbind mode, belquind beside it
    freeradius_service local{{}, {}, ""};   // NT-Password known: the floor
    child_process daemon;
    std::string daemon_log;
    std::string setup_error;
};

// Null unless the tests run as root, so each test checks geteuid() before it touches this pointer.
suite_services *running = nullptr;

// GoogleTest finds this by its exact name and signature and prints the case name in failure
// messages. Without it the struct would be shown as raw bytes.
void PrintTo(const login_case &c, std::ostream *os) {  // NOLINT(readability-identifier-naming)
    *os << c.name;
}

std::string nt_password_hex(const std::string &password) {
    ntlm_api::nt_hash hash{};
    ntlm_api::nt_password_hash(password, &hash);
    return ntlm_api::hex_encode(hash.data(), hash.size());
}

// Needs s->radius to be running already, since the daemon enters that process's mount namespace to
// share its /run/samba. The API and statsd ports are fixed on the command line here, so both must
// be known before the call and must stay the same while the daemon lives.
bool start_belquind(suite_services *s, std::string *error) {
    const std::vector<std::string> command = in_radius_namespace(
        s->radius,
        {BELQUIND_PROGRAM, "--foreground", "--config=/dev/null", "--user=nobody",
         "--api_host=127.0.0.1", "--api_port=" + std::to_string(s->api.port), "--host=127.0.0.1",
         "--port=" + std::to_string(s->statsd_sink.port), "--noresolv", "--log"});
    return belquind::start_serving_belquind(command, s->daemon_log, &s->daemon, error);
}

// Moves the API to the wanted state and restarts it only if needed. Going from running to slow,
// for example, stops the process and starts it again with a 4000 ms delay. A recorded state of
// running or slow is trusted only while the child is alive, so an API that died in between is
// started afresh.
bool put_api_in_state(suite_services *s, api_state wanted) {
    if (s->api_now == wanted && (wanted == api_state::stopped || child_running(s->api.process))) {
        return true;
    }
    stop_ntlm_api(&s->api);
    // Recorded before the new start, so that a failed start leaves api_now at stopped and the next
    // call tries again.
    s->api_now = api_state::stopped;
    if (wanted == api_state::stopped) {
        return true;
    }
    // Reuses the earlier port, because belquind was told that port at its own start and is not
    // restarted along with the API.
    if (!start_ntlm_api(NTLM_API_PROGRAM, s->users_path, s->api.port,
                        wanted == api_state::slow ? SLOW_API_DELAY_MS : 0,
                        s->work_dir + "/ntlm-api.log", &s->api)) {
        return false;
    }
    s->api_now = wanted;
    return true;
}

// Fills in what both FreeRADIUS servers have in common. Each gets its own directory under
// work_dir, which keeps their sandboxes and logs apart, while both share one devlog socket.
freeradius_setup radius_setup(const suite_services &s, const std::string &name) {
    freeradius_setup setup;
    setup.work_dir = s.work_dir + "/" + name;
    make_dirs(setup.work_dir);
    setup.devlog_socket = s.work_dir + "/devlog";
    setup.belquin_command = "-";
    setup.secret = SECRET;
    return setup;
}

// Returns an empty string on success and otherwise the reason. The order follows the dependencies:
// the sinks and the API first, since belquind needs their ports, then FreeRADIUS, whose namespace
// belquind enters, and belquind last. A failure returns at once and leaves what was already
// started to tear_down_services.
std::string set_up_services(suite_services *s) {
    s->work_dir = make_temp_dir("belquind-e2e");
    s->users_path = s->work_dir + "/users";
    s->daemon_log = s->work_dir + "/belquind.log";
    // One user per line: name, password and, for olga and lou, a word for the account's state.
    // Both of them log in with their right passwords, so their rejections come from that state
    // alone.
    write_file(s->users_path, std::string("alice ") + PASSWORD + "\nolga " + EXPIRED_PASSWORD +
                                  " expired\nlou " + LOCKED_PASSWORD + " locked\n");
    std::string error;
    if (!open_udp_listener(&s->statsd_sink, {}, &error) ||
        !open_unix_listener(&s->syslog_sink, s->work_dir + "/devlog", {}, &error)) {
        return "cannot open the statsd or syslog sink: " + error;
    }
    // belquind logs as nobody.
    chmod(s->syslog_sink.path.c_str(), 0666);
    // Port 0 leaves the choice of port to the API. start_ntlm_api reads the number back from its
    // log into s->api.port, which later restarts pass in again.
    if (!start_ntlm_api(NTLM_API_PROGRAM, s->users_path, 0, 0, s->work_dir + "/ntlm-api.log",
                        &s->api)) {
        return "the NTLM auth API stand-in did not start";
    }
    s->api_now = api_state::running;

    freeradius_setup winbind = radius_setup(*s, "winbind");
    winbind.mschap_snippet = SOURCE_DIR "/contrib/freeradius/mschap-belquind";
    winbind.auth_type_snippet = SOURCE_DIR "/contrib/freeradius/belquind-auth-type";
    winbind.mount_options = {"--tmpfs", "/run/samba"};
    if (!start_freeradius(winbind, &s->radius, &error)) {
        return error;
    }
    freeradius_setup local = radius_setup(*s, "local");
    local.mschap_snippet = "/etc/freeradius/3.0/mods-available/mschap";
    local.users_file = s->work_dir + "/nt-passwords";
    // Only alice is listed, which is enough because this server is asked only after an expected
    // accept, and all of those cases log in as alice.
    write_file(local.users_file, "alice NT-Password := 0x" + nt_password_hex(PASSWORD) + "\n");
    if (!start_freeradius(local, &s->local, &error)) {
        return error;
    }
    return start_belquind(s, &error) ? "" : error;
}

// Also runs after a setup that stopped halfway, since SetUp only records the error. The directory
// goes last because the logs and the syslog socket lie inside it.
void tear_down_services(suite_services *s) {
    stop_child(&s->daemon, STOP_GRACE);
    stop_freeradius(&s->radius);
    stop_freeradius(&s->local);
    stop_ntlm_api(&s->api);
    close_listener(&s->statsd_sink);
    close_listener(&s->syslog_sink);
    remove_dir_tree(s->work_dir);
}

radius_reply log_in(const radius_server &server, const login_case &c) {
    switch (c.method) {
        case login_method::mschapv1:
            return login_mschapv1(server, c.user, c.password);
        case login_method::mschapv2:
            return login_mschapv2(server, c.user, c.password);
        case login_method::eap_mschapv2:
            return login_eap_mschapv2(server, c.user, c.password, running->work_dir);
    }
    // Reached only if the method holds a value outside the enum. The switch has no default, so a
    // compiler can warn when a new method is not handled.
    return radius_reply{};
}

// Keeps the datagrams that carry the radius-debug tag and drops other syslog traffic, so the test
// can count result lines exactly.
std::vector<std::string> result_lines(const std::vector<std::string> &datagrams) {
    std::vector<std::string> lines;
    for (const std::string &d : datagrams) {
        if (d.find(" radius-debug[") != std::string::npos) {
            lines.push_back(d);
        }
    }
    return lines;
}

// The services start once for both suites.
class services_environment : public testing::Environment {
  public:
    // Records a setup failure instead of asserting here, so each test that needs the services
    // reports the reason itself.
    void SetUp() override {
        if (geteuid() != 0) {
            return;
        }
        running = new suite_services;
        running->setup_error = set_up_services(running);
    }

    void TearDown() override {
        if (running != nullptr) {
            tear_down_services(running);
            delete running;
            running = nullptr;
        }
    }
};

// GoogleTest takes ownership of the environment and deletes it. Registering it in a static
// initializer puts it in place before the tests are run.
testing::Environment *const SERVICES = testing::AddGlobalTestEnvironment(new services_environment);

// Brings the API and the daemon into the state the case asks for before the login. Since each case
// sets its own state, it does not matter what the case before it left running.
class radius_winbind : public testing::TestWithParam<login_case> {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            // Must return before the next line, because running is null without root.
            return skip_or_fail("needs root: runs FreeRADIUS and private mount namespaces");
        }
        ASSERT_EQ(running->setup_error, "");
        ASSERT_TRUE(put_api_in_state(running, GetParam().api));
        if (!GetParam().daemon_running) {
            stop_child(&running->daemon, STOP_GRACE);
        } else if (!child_running(running->daemon)) {
            std::string error;
            ASSERT_TRUE(start_belquind(running, &error)) << error;
        }
        // Takes out whatever earlier logins left in the sinks and discards it, so the exact counts
        // in the test body cover this login alone.
        queued_datagrams(running->statsd_sink);
        queued_datagrams(running->syslog_sink);
    }
};

TEST_P(radius_winbind, replies_and_reports) {
    const login_case &c = GetParam();
    const radius_reply reply = log_in(running->radius.server, c);
    const std::string context = "client said:\n" + reply.transcript + "\nFreeRADIUS log:\n" +
                                tail_of_file(running->radius.log_path, 6000) + "\nbelquind log:\n" +
                                read_file(running->daemon_log);
    // Printed for passing cases too, so the time each login took can be read from the test output.
    printf("[%s] %s after %.3f s\n", c.name,
           !reply.answered  ? "no answer"
           : reply.accepted ? "Access-Accept"
                            : "Access-Reject",
           reply.seconds);

    // The two checks together tell the three outcomes apart: silence is neither answered nor
    // accepted, a reject is answered but not accepted, and an accept is both.
    EXPECT_EQ(reply.answered, c.outcome != expected::no_answer) << context;
    EXPECT_EQ(reply.accepted, c.outcome == expected::accept) << context;
    if (c.mschap_error != nullptr) {
        EXPECT_NE(reply_attribute(reply, "MS-CHAP-Error").find(c.mschap_error), std::string::npos)
            << context;
    }
    if (c.outcome == expected::accept && c.method != login_method::eap_mschapv2) {
        // The same login through the server that knows the NT-Password.
        const radius_reply floor = log_in(running->local.server, c);
        ASSERT_TRUE(floor.accepted) << floor.transcript;
        // The list serves both methods, so for each of them some attributes are missing from both
        // replies and compare as equal. The checks for non-empty keys below keep that from hiding
        // a login that returned no keys at all. MS-CHAPv2 keys depend on the NT-Response, so equal
        // keys also need both logins to send the same response.
        for (const char *key :
             {"MS-CHAP-MPPE-Keys", "MS-MPPE-Send-Key", "MS-MPPE-Recv-Key", "MS-CHAP2-Success"}) {
            EXPECT_EQ(reply_attribute(reply, key), reply_attribute(floor, key)) << key << context;
        }
        if (c.method == login_method::mschapv2) {
            EXPECT_NE(reply_attribute(reply, "MS-MPPE-Send-Key"), "") << context;
            // In MS-CHAPv2 the server must also prove itself to the client, which works only if
            // the authenticator response it returns matches the one the client side expects.
            EXPECT_EQ(reply.received_authenticator_response, reply.expected_authenticator_response);
        } else {
            EXPECT_NE(reply_attribute(reply, "MS-CHAP-MPPE-Keys"), "") << context;
        }
    }
    if (c.api == api_state::slow) {
        // belquind gives up after 2.5 s, and FreeRADIUS then stays silent.
        EXPECT_GE(reply.seconds, 2.4);
    }

    // When no line is expected, the wait only has to show that none comes, so it is shorter than
    // the one for a line that must arrive.
    const std::vector<std::string> lines = result_lines(
        receive_datagrams(running->syslog_sink, c.request_status < 0 ? 0.5 : 2.0, 0.2));
    const std::vector<std::string> statsd = receive_datagrams(running->statsd_sink, 0.5, 0.2);
    if (c.request_status < 0) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u) << context;
    const std::string &line = lines[0];
    // The spaces after the name are part of the match, so a longer name that merely begins with
    // c.user does not pass.
    EXPECT_NE(line.find(std::string(" --username=") + c.user + "  "), std::string::npos) << line;
    // 8 is the length of "status: ". The rest of the line must equal the number, so "status: 401"
    // yields "401" and any trailing text would fail.
    EXPECT_EQ(line.substr(line.rfind("status: ") + 8), std::to_string(c.request_status)) << line;
    // The challenge and the NT-Response together would allow password guessing offline, so neither
    // may appear in the log line.
    EXPECT_EQ(line.find("--challenge"), std::string::npos) << line;
    EXPECT_EQ(line.find("--nt-response"), std::string::npos) << line;
    // Has to be an ASSERT, because statsd[0] and begin() + 1 below need at least one datagram.
    ASSERT_FALSE(statsd.empty());
    EXPECT_EQ(statsd[0].rfind("ntlm_auth.time:", 0), 0u) << statsd[0];
    // Status 15 counts as a timeout, any other non-zero status, such as 401, as a failure, and 0
    // has no counter.
    const char *counter = c.request_status == 15  ? "ntlm_auth.timeout:1|c\n"
                          : c.request_status != 0 ? "ntlm_auth.failures:1|c\n"
                                                  : nullptr;
    // Compares all datagrams after the timing as a whole, so a missing, doubled or extra counter
    // fails the test. A success must send the timing and nothing more.
    EXPECT_EQ(std::vector<std::string>(statsd.begin() + 1, statsd.end()),
              counter == nullptr ? std::vector<std::string>{} : std::vector<std::string>{counter});
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, radius_winbind, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<login_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

// wbinfo, a second libwbclient client beside FreeRADIUS, asks the same
// daemon for its details and logs in by challenge and response.
using radius_winbind_client = testing::Test;

TEST_F(radius_winbind_client, wbinfo_is_a_second_client) {
    if (geteuid() != 0) {
        return skip_or_fail("needs root: runs FreeRADIUS and private mount namespaces");
    }
    ASSERT_EQ(running->setup_error, "");
    // The table cases may have left the API stopped or slow and the daemon down, so both are
    // brought back first.
    ASSERT_TRUE(put_api_in_state(running, api_state::running));
    if (!child_running(running->daemon)) {
        std::string error;
        ASSERT_TRUE(start_belquind(running, &error)) << error;
    }
    // wbinfo has to run inside the namespace, since the pipe belquind serves is under the
    // /run/samba mounted there.
    const command_result ping =
        run_command(in_radius_namespace(running->radius, {"wbinfo", "-p"}), "", 20);
    EXPECT_EQ(ping.exit_status, 0) << ping.output;
    const command_result domain =
        run_command(in_radius_namespace(running->radius, {"wbinfo", "--own-domain"}), "", 20);
    EXPECT_EQ(domain.output, "BELQUIN\n");
    const command_result login = run_command(
        in_radius_namespace(running->radius,
                            {"wbinfo", "--ntlmv1", "-a", std::string("alice%") + PASSWORD}),
        "", 20);
    EXPECT_NE(login.output.find("challenge/response password authentication succeeded"),
              std::string::npos)
        << login.output;
    // The counterpart to the login above: it shows that success depends on the password, and that
    // the refusal reaches the client as an NT status and not as a general error.
    const command_result wrong = run_command(
        in_radius_namespace(running->radius,
                            {"wbinfo", "--ntlmv1", "-a", std::string("alice%") + WRONG_PASSWORD}),
        "", 20);
    EXPECT_NE(wrong.output.find("NT_STATUS_LOGON_FAILURE"), std::string::npos) << wrong.output;
}

}  // namespace

}  // namespace e2e
