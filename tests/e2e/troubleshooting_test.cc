// SPDX-License-Identifier: MIT
// docs/troubleshooting.md, row by row, for FreeRADIUS: each failure the
// belquin and belquind tables name is made to happen, in a network
// namespace of the test's own with the ports of the shipped examples (the
// API on 127.0.0.1:8080, statsd on 127.0.0.1:8125 through the page's own
// listener command), and what the RADIUS client got, the lines FreeRADIUS
// logged, the syslog line and the statsd datagrams are compared with the
// row's cells. A row the test cannot make, or a failure the page lacks,
// fails the test, as does the exit status table or the "admin UI" message
// when they say what no run showed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "belquind_process.h"
#include "child_process.h"
#include "datagram_listener.h"
#include "files.h"
#include "markdown_page.h"
#include "private_network.h"
#include "radius_clients.h"
#include "services.h"
#include "stub_api.h"
#include "verdict.h"

namespace e2e {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr const char *PAGE = SOURCE_DIR "/docs/troubleshooting.md";
constexpr const char *SECRET = "troubleshooting-Secret";
constexpr const char *PASSWORD = "Tr0ub4dor&3";
constexpr const char *EXPIRED_PASSWORD = "0ld-But-Right";
constexpr const char *LOCKED_PASSWORD = "L0cked-0ut";
constexpr const char *WRONG_PASSWORD = "tr0ub4dor&3";
constexpr int API_PORT = 8080;  // the shipped examples'
constexpr int TLS_API_PORT = 8443;
constexpr unsigned SLOW_API_DELAY_MS = 4000;
constexpr auto STOP_GRACE = std::chrono::milliseconds(5000);
// belquin and belquind report before or right after FreeRADIUS answers.
constexpr auto REPORTS_SETTLE = std::chrono::milliseconds(700);

// What listens on the API's port for a row.
enum class api_state { running, slow, stopped, status_500, status_302 };

// The FreeRADIUS servers of the rows: the shipped module's ntlm_auth line
// with one thing changed, or the winbind mode with belquind.
enum class server_kind { shipped, tls, no_api_host, unknown_option, missing_program, winbind };

enum class daemon_state { plain, tls, stopped };

struct failure_row {
    const char *failure;  // the row's first cell, as the page writes it
    server_kind server;
    api_state api;
    daemon_state daemon;
    const char *user;
    const char *password;
};

const failure_row BELQUIN_ROWS[] = {
    {"none: the right password", server_kind::shipped, api_state::running, daemon_state::stopped,
     "alice", PASSWORD},
    {"wrong password", server_kind::shipped, api_state::running, daemon_state::stopped, "alice",
     WRONG_PASSWORD},
    {"password expired", server_kind::shipped, api_state::running, daemon_state::stopped, "olga",
     EXPIRED_PASSWORD},
    {"account locked", server_kind::shipped, api_state::running, daemon_state::stopped, "lou",
     LOCKED_PASSWORD},
    {"API down: nothing listens on its port", server_kind::shipped, api_state::stopped,
     daemon_state::stopped, "alice", PASSWORD},
    {"API slower than 2.5 s", server_kind::shipped, api_state::slow, daemon_state::stopped, "alice",
     PASSWORD},
    {"TLS refused: `-S`, and the API's certificate is not trusted", server_kind::tls,
     api_state::running, daemon_state::stopped, "alice", PASSWORD},
    {"API answers 5xx", server_kind::shipped, api_state::status_500, daemon_state::stopped, "alice",
     PASSWORD},
    {"API answers neither 200 nor 4xx or 5xx: here 302", server_kind::shipped,
     api_state::status_302, daemon_state::stopped, "alice", PASSWORD},
    {"API host or port missing (`-a`, `-t` or `-t 0`)", server_kind::no_api_host,
     api_state::running, daemon_state::stopped, "alice", PASSWORD},
    {"an option belquin does not know (`--api-port` for `--api_port`)", server_kind::unknown_option,
     api_state::running, daemon_state::stopped, "alice", PASSWORD},
    {"belquin not at the path the module runs", server_kind::missing_program, api_state::running,
     daemon_state::stopped, "alice", PASSWORD},
};

const failure_row BELQUIND_ROWS[] = {
    {"none: the right password", server_kind::winbind, api_state::running, daemon_state::plain,
     "alice", PASSWORD},
    {"wrong password", server_kind::winbind, api_state::running, daemon_state::plain, "alice",
     WRONG_PASSWORD},
    {"password expired", server_kind::winbind, api_state::running, daemon_state::plain, "olga",
     EXPIRED_PASSWORD},
    {"account locked", server_kind::winbind, api_state::running, daemon_state::plain, "lou",
     LOCKED_PASSWORD},
    {"API down: nothing listens on its port", server_kind::winbind, api_state::stopped,
     daemon_state::plain, "alice", PASSWORD},
    {"API slower than 2.5 s", server_kind::winbind, api_state::slow, daemon_state::plain, "alice",
     PASSWORD},
    {"TLS refused: `tls = yes`, and the API's certificate is not trusted", server_kind::winbind,
     api_state::running, daemon_state::tls, "alice", PASSWORD},
    {"API answers 5xx", server_kind::winbind, api_state::status_500, daemon_state::plain, "alice",
     PASSWORD},
    {"belquind not running", server_kind::winbind, api_state::running, daemon_state::stopped,
     "alice", PASSWORD},
};

// What a login left behind, in the page's terms.
struct observation {
    radius_reply reply;
    std::vector<std::string> radius_log;  // lines without their time stamp, Info lines aside
    std::vector<std::string> syslog;      // messages from the ident on: "radius-debug[...]: ..."
    std::vector<std::string> statsd;      // datagrams without their line end
};

struct radius_instance {
    freeradius_service service{{}, {}, ""};
    std::string work_dir;
};

struct suite_state {
    std::string work_dir;
    std::string setup_error;
    std::string page;
    std::string certs;
    std::string users_path;
    datagram_listener syslog_sink;
    child_process statsd_listener;  // the page's one-line listener
    std::string statsd_output;
    ntlm_api_service api{{}, 0, ""};
    ntlm_api_service tls_api{{}, 0, ""};
    belquin::stub_api *stub = nullptr;
    api_state api_now = api_state::stopped;
    std::map<server_kind, radius_instance> servers;
    child_process daemon;
    daemon_state daemon_now = daemon_state::stopped;
    std::vector<std::string> belquin_log_lines;  // every radius.log line the belquin rows made
};

suite_state *suite = nullptr;

// The shipped module's ntlm_auth options, before "--".
std::string shipped_options(std::string *error) {
    const std::string module = read_file(SOURCE_DIR "/contrib/freeradius/mschap-belquin");
    const std::string head = "ntlm_auth = \"/usr/local/bin/belquin ";
    const size_t start = module.find(head);
    const size_t end = start == std::string::npos ? start : module.find(" -- ", start);
    if (end == std::string::npos) {
        *error = "no ntlm_auth line in contrib/freeradius/mschap-belquin";
        return "";
    }
    return module.substr(start + head.size(), end - start - head.size());
}

// The options of a server's belquin: the shipped ones with one change.
std::string belquin_command(server_kind kind, const std::string &options) {
    const std::string program = BELQUIN_PROGRAM;
    const std::string api = "-a 127.0.0.1 -t " + std::to_string(API_PORT);
    std::string rest = options;
    const size_t at = rest.find(api);
    switch (kind) {
        case server_kind::tls:
            rest.replace(at, api.size(), "-S -a localhost -t " + std::to_string(TLS_API_PORT));
            break;
        case server_kind::no_api_host:
            rest.replace(at, api.size(), "-t " + std::to_string(API_PORT));
            break;
        case server_kind::unknown_option:
            rest.replace(at, api.size(), "-a 127.0.0.1 --api-port=" + std::to_string(API_PORT));
            break;
        case server_kind::missing_program:
            return suite->work_dir + "/not-installed/belquin " + rest;
        default:
            break;
    }
    return program + " " + rest;
}

bool start_radius(server_kind kind, const std::string &options, std::string *error) {
    radius_instance &instance = suite->servers[kind];
    instance.work_dir = suite->work_dir + "/radius-" + std::to_string(static_cast<int>(kind));
    make_dirs(instance.work_dir);
    freeradius_setup setup;
    setup.work_dir = instance.work_dir;
    setup.devlog_socket = suite->syslog_sink.path;
    setup.secret = SECRET;
    if (kind == server_kind::winbind) {
        setup.mschap_snippet = SOURCE_DIR "/contrib/freeradius/mschap-belquind";
        setup.auth_type_snippet = SOURCE_DIR "/contrib/freeradius/belquind-auth-type";
        setup.belquin_command = "-";
        setup.mount_options = {"--tmpfs", "/run/samba"};
    } else {
        setup.mschap_snippet = SOURCE_DIR "/contrib/freeradius/mschap-belquin";
        setup.belquin_command = belquin_command(kind, options);
    }
    return start_freeradius(setup, &instance.service, error);
}

bool start_stub(int status) {
    suite->stub = new belquin::stub_api;
    suite->stub->port = API_PORT;
    belquin::stub_reply reply;
    reply.status = status;
    reply.body = status == 500 ? "Internal Server Error" : "";
    suite->stub->replies["/ntlm/auth"] = reply;
    return belquin::stub_api_start(suite->stub);
}

void stop_stub() {
    if (suite->stub != nullptr) {
        belquin::stub_api_stop(suite->stub);
        delete suite->stub;
        suite->stub = nullptr;
    }
}

// The stand-in, a slow one, none or a scripted server on the API's port.
bool put_api_in_state(api_state wanted) {
    if (suite->api_now == wanted &&
        (wanted != api_state::running || child_running(suite->api.process))) {
        return true;
    }
    stop_ntlm_api(&suite->api);
    stop_stub();
    suite->api_now = api_state::stopped;
    bool started = true;
    switch (wanted) {
        case api_state::running:
        case api_state::slow:
            started = start_ntlm_api(NTLM_API_PROGRAM, suite->users_path, API_PORT,
                                     wanted == api_state::slow ? SLOW_API_DELAY_MS : 0,
                                     suite->work_dir + "/ntlm-api.log", &suite->api);
            break;
        case api_state::status_500:
            started = start_stub(500);
            break;
        case api_state::status_302:
            started = start_stub(302);
            break;
        case api_state::stopped:
            break;
    }
    if (started) {
        suite->api_now = wanted;
    }
    return started;
}

// belquind in the winbind server's mount namespace, with the README's
// settings: the API, the syslog line, statsd on its default localhost:8125.
bool put_daemon_in_state(daemon_state wanted, std::string *error) {
    if (suite->daemon_now == wanted &&
        (wanted == daemon_state::stopped || child_running(suite->daemon))) {
        return true;
    }
    stop_child(&suite->daemon, STOP_GRACE);
    suite->daemon_now = daemon_state::stopped;
    if (wanted == daemon_state::stopped) {
        return true;
    }
    std::vector<std::string> command = in_radius_namespace(
        suite->servers[server_kind::winbind].service,
        {BELQUIND_PROGRAM, "--foreground", "--config=/dev/null", "--user=nobody", "--log"});
    if (wanted == daemon_state::tls) {
        command.insert(command.end(), {"--tls", "--api_host=localhost",
                                       "--api_port=" + std::to_string(TLS_API_PORT)});
    } else {
        command.insert(command.end(),
                       {"--api_host=127.0.0.1", "--api_port=" + std::to_string(API_PORT)});
    }
    if (!belquind::start_serving_belquind(command, suite->work_dir + "/belquind.log",
                                          &suite->daemon, error)) {
        return false;
    }
    suite->daemon_now = wanted;
    return true;
}

std::string set_up(suite_state *s) {
    std::string error;
    s->page = read_file(PAGE);
    std::string listener;
    if (!read_marked_block(s->page, "<!-- checked: statsd-listener -->", &listener, &error)) {
        return error;
    }
    s->work_dir = make_temp_dir("belquin-troubleshooting");
    chmod(s->work_dir.c_str(), 0755);  // belquind, as nobody, writes to the syslog socket here
    s->certs = s->work_dir + "/certs";
    const command_result made = run_command({MAKE_TEST_CERTIFICATES_SCRIPT, s->certs}, "", 60.0);
    if (!made.finished || made.exit_status != 0) {
        return "make-test-certificates failed: " + made.output;
    }
    s->users_path = s->work_dir + "/users";
    write_file(s->users_path, std::string("alice ") + PASSWORD + "\nolga " + EXPIRED_PASSWORD +
                                  " expired\nlou " + LOCKED_PASSWORD + " locked\n");
    if (!open_unix_listener(&s->syslog_sink, s->work_dir + "/devlog", {}, &error)) {
        return "cannot open the syslog sink: " + error;
    }
    chmod(s->syslog_sink.path.c_str(), 0666);
    s->statsd_output = s->work_dir + "/statsd.out";
    if (!start_child({"sh", "-c", listener}, {}, s->statsd_output, &s->statsd_listener, &error)) {
        return "the page's statsd listener did not start: " + error;
    }
    // The API's certificate, from a CA that no one here trusts.
    if (!start_ntlm_api(NTLM_API_PROGRAM, s->users_path, TLS_API_PORT, 0,
                        s->work_dir + "/tls-api.log", &s->tls_api, s->certs + "/unknown-ca.pem",
                        s->certs + "/unknown-ca.key")) {
        return "the HTTPS stand-in did not start:\n" + read_file(s->work_dir + "/tls-api.log");
    }
    const std::string options = shipped_options(&error);
    if (options.empty()) {
        return error;
    }
    for (server_kind kind :
         {server_kind::shipped, server_kind::tls, server_kind::no_api_host,
          server_kind::unknown_option, server_kind::missing_program, server_kind::winbind}) {
        if (!start_radius(kind, options, &error)) {
            return error;
        }
    }
    return "";
}

void tear_down(suite_state *s) {
    stop_child(&s->daemon, STOP_GRACE);
    for (auto &[kind, instance] : s->servers) {
        stop_freeradius(&instance.service);
    }
    stop_ntlm_api(&s->api);
    stop_ntlm_api(&s->tls_api);
    stop_stub();
    stop_child(&s->statsd_listener, STOP_GRACE);
    close_listener(&s->syslog_sink);
    remove_dir_tree(s->work_dir);
}

// "Sun Jan  3 17:11:01 2027 : ERROR: ..." -> "ERROR: ..."; the starting
// and informational lines are left out.
std::vector<std::string> logged_since(const std::string &path, size_t from) {
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(read_file(path).substr(from))) {
        const size_t at = line.find(" : ");
        if (at != std::string::npos && line.compare(at + 3, 5, "Info:") != 0) {
            lines.push_back(line.substr(at + 3));
        }
    }
    return lines;
}

// "<174>Jan  3 17:11:01 radius-debug[42]: ..." -> "radius-debug[42]: ...".
std::vector<std::string> syslog_messages(const std::vector<std::string> &datagrams) {
    constexpr size_t TIMESTAMP = 16;  // "Jan  3 17:11:01 "
    std::vector<std::string> messages;
    for (const std::string &d : datagrams) {
        const size_t head = d.find('>');
        if (head != std::string::npos && d.size() > head + 1 + TIMESTAMP) {
            messages.push_back(d.substr(head + 1 + TIMESTAMP));
        }
    }
    return messages;
}

observation log_in(const failure_row &row) {
    radius_instance &instance = suite->servers[row.server];
    const size_t log_from = read_file(instance.service.log_path).size();
    const size_t statsd_from = read_file(suite->statsd_output).size();
    queued_datagrams(suite->syslog_sink);
    observation seen;
    seen.reply = login_mschapv2(instance.service.server, row.user, row.password);
    std::this_thread::sleep_for(REPORTS_SETTLE);
    seen.radius_log = logged_since(instance.service.log_path, log_from);
    seen.syslog = syslog_messages(queued_datagrams(suite->syslog_sink));
    seen.statsd = lines_of(read_file(suite->statsd_output).substr(statsd_from));
    return seen;
}

std::string listed(const std::vector<std::string> &lines) {
    if (lines.empty()) {
        return "nothing";
    }
    std::string text;
    for (const std::string &line : lines) {
        text += "\n    " + line;
    }
    return text;
}

// The cell's patterns must match the lines one for one, in order; a cell
// without patterns says that there are none.
std::string compare_lines(const std::string &column, const std::string &cell,
                          const std::vector<std::string> &lines) {
    const std::vector<std::string> patterns = code_spans(cell);
    bool same = patterns.size() == lines.size();
    for (size_t i = 0; same && i < lines.size(); i++) {
        same = pattern_matches(patterns[i], lines[i]);
    }
    return same ? ""
                : column + ": the page says " + listed(patterns) + "\n  seen: " + listed(lines);
}

std::string outcome_of(const radius_reply &reply) {
    if (!reply.answered) {
        return "no answer";
    }
    return reply.accepted ? "Access-Accept" : "Access-Reject";
}

// "Access-Reject, `E=691`": the outcome first, then what MS-CHAP-Error holds.
std::string compare_answer(const std::string &cell, const radius_reply &reply) {
    const std::string outcome = outcome_of(reply);
    std::string problems;
    if (text_outside_code(cell).rfind(outcome, 0) != 0) {
        problems += "FreeRADIUS answers: the page says \"" + cell + "\", seen " + outcome + "\n";
    }
    const std::string error = reply_attribute(reply, "MS-CHAP-Error");
    for (const std::string &pattern : code_spans(cell)) {
        if (!pattern_found_in(pattern, error)) {
            problems.append("FreeRADIUS answers: no ")
                .append(pattern)
                .append(" in MS-CHAP-Error \"")
                .append(error)
                .append("\"\n");
        }
    }
    return problems;
}

// Compares a table's rows with the runs of `rows`, in the page's order.
void check_table(const std::string &marker, const failure_row *rows, size_t count) {
    markdown_table table;
    std::string error;
    ASSERT_TRUE(read_marked_table(suite->page, marker, &table, &error)) << error;
    ASSERT_EQ(table.header.size(), 6u) << marker;
    std::vector<std::string> page_rows;
    for (const auto &cells : table.rows) {
        page_rows.push_back(cells[0]);
    }
    std::vector<std::string> made;
    for (size_t i = 0; i < count; i++) {
        made.emplace_back(rows[i].failure);
    }
    ASSERT_EQ(page_rows, made) << "the page's rows and the failures this test makes differ";
    for (size_t i = 0; i < count; i++) {
        const failure_row &row = rows[i];
        const std::vector<std::string> &cells = table.rows[i];
        ASSERT_TRUE(put_api_in_state(row.api)) << row.failure;
        std::string daemon_error;
        if (row.server == server_kind::winbind) {
            ASSERT_TRUE(put_daemon_in_state(row.daemon, &daemon_error)) << daemon_error;
        }
        const observation seen = log_in(row);
        if (row.server != server_kind::winbind) {
            suite->belquin_log_lines.insert(suite->belquin_log_lines.end(), seen.radius_log.begin(),
                                            seen.radius_log.end());
        }
        printf("[%s] %s\n", row.failure, outcome_of(seen.reply).c_str());
        std::string problems = compare_answer(cells[1], seen.reply);
        for (const std::string &difference :
             {compare_lines("radius.log", cells[2], seen.radius_log),
              compare_lines("syslog line", cells[3], seen.syslog),
              compare_lines("statsd", cells[4], seen.statsd)}) {
            if (!difference.empty()) {
                problems += difference + "\n";
            }
        }
        if (row.api == api_state::slow && !seen.statsd.empty()) {
            // The page says "about 2500 ms": the bound, which libcurl's
            // timer may end a fraction of a millisecond early.
            const std::string &timing = seen.statsd.front();
            EXPECT_GE(strtod(timing.c_str() + timing.find(':') + 1, nullptr), 2400.0) << timing;
        }
        EXPECT_EQ(problems, "") << "row \"" << row.failure << "\":\n"
                                << problems << "client said:\n"
                                << seen.reply.transcript;
    }
}

bool running_as_root() {
    return geteuid() == 0;
}

class troubleshooting_environment : public testing::Environment {
  public:
    void SetUp() override {
        if (!running_as_root() || !in_private_network()) {
            return;
        }
        suite = new suite_state;
        suite->setup_error = set_up(suite);
    }

    void TearDown() override {
        if (suite != nullptr) {
            tear_down(suite);
            delete suite;
            suite = nullptr;
        }
    }
};

testing::Environment *const ENVIRONMENT =
    testing::AddGlobalTestEnvironment(new troubleshooting_environment);

class troubleshooting_page : public testing::Test {
  protected:
    void SetUp() override {
        expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NE(suite, nullptr);
        ASSERT_EQ(suite->setup_error, "");
    }
};

TEST_F(troubleshooting_page, belquin_rows_are_what_freeradius_shows) {
    check_table("<!-- checked: belquin -->", BELQUIN_ROWS, std::size(BELQUIN_ROWS));
}

// Each exit status the table explains was logged, as written, by a row.
TEST_F(troubleshooting_page, exit_statuses_are_those_the_rows_logged) {
    if (suite->belquin_log_lines.empty()) {
        check_table("<!-- checked: belquin -->", BELQUIN_ROWS, std::size(BELQUIN_ROWS));
    }
    markdown_table table;
    std::string error;
    ASSERT_TRUE(read_marked_table(suite->page, "<!-- checked: exit-statuses -->", &table, &error))
        << error;
    for (const auto &cells : table.rows) {
        for (const std::string &pattern : code_spans(cells[0])) {
            bool logged = false;
            for (const std::string &line : suite->belquin_log_lines) {
                logged = logged || pattern_matches(pattern, line);
            }
            EXPECT_TRUE(logged) << pattern
                                << " was logged by no row:" << listed(suite->belquin_log_lines);
            EXPECT_NE(pattern.find("code (" + cells[1] + ")"), std::string::npos) << pattern;
        }
    }
}

// The message is what belquin writes when the module's line lacks -a.
TEST_F(troubleshooting_page, admin_ui_message_is_belquins) {
    std::string message;
    std::string error;
    ASSERT_TRUE(
        read_marked_block(suite->page, "<!-- checked: admin-ui-message -->", &message, &error))
        << error;
    const command_result run =
        run_command({"sh", "-c",
                     std::string(BELQUIN_PROGRAM) +
                         " -t 8080 -s -- --request-nt-key --username=alice 2>&1 >/dev/null"},
                    "", 10.0);
    EXPECT_EQ(run.exit_status, 5);
    EXPECT_EQ(run.output, message);
}

TEST_F(troubleshooting_page, belquind_rows_are_what_freeradius_shows) {
    check_table("<!-- checked: belquind -->", BELQUIND_ROWS, std::size(BELQUIND_ROWS));
}

}  // namespace

}  // namespace e2e
