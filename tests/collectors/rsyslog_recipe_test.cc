// SPDX-License-Identifier: MIT
// contrib/rsyslog as a database host runs it, in a network namespace of the
// test's own: a throwaway MariaDB server's zt_logger sends to a local
// rsyslog that runs the shipped zt-udf.conf and zt-udf.rulebase (only the
// SIEM's name, its CA and the folders rewritten), which forwards over RELP
// with TLS to a second rsyslog standing in for the SIEM. 64 connections
// send 10,000 rows each at full speed while the SIEM is away for the first
// part of the run. Every event must reach the SIEM, read exactly (the first
// key whole, an empty last value), none twice but for what RELP resends
// after the outage. Then an impostor with the
// SIEM's names but a certificate of another CA takes its port: it must get
// nothing. zt_logger_status() must count what the rows sent, and that
// must be what the local rsyslog received and the SIEM got. The figures
// (sent, the status's counts, received locally, forwarded, duplicates,
// kernel drops, time) are printed.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "mariadb_suite.h"
#include "private_network.h"
#include "sql_client.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr int CONNECTIONS = 64;
constexpr int ROWS = 10000;
constexpr int EVENTS = CONNECTIONS * ROWS;
constexpr int SIEM_PORT = 2514;   // the recipe's
constexpr int LOCAL_PORT = 5514;  // the recipe's
constexpr auto START_TIMEOUT = std::chrono::seconds(20);
constexpr auto DELIVERY_TIMEOUT = std::chrono::seconds(300);

struct rsyslog {
    child_process process;
    std::string dir;
    std::string output;  // what it wrote, one message a line
};

struct suite_state : mariadb_suite {
    std::string work_dir;
    std::string certs;
    rsyslog local;
    rsyslog siem;
    rsyslog impostor;
};

suite_state suite;

// ------------------------------------------------------------ configuration

// Replaces the one occurrence of `from` in `text`; false when there is none.
bool replace_once(std::string *text, const std::string &from, const std::string &to) {
    const size_t at = text->find(from);
    if (at == std::string::npos || text->find(from, at + 1) != std::string::npos) {
        return false;
    }
    text->replace(at, from.size(), to);
    return true;
}

// The shipped recipe with the SIEM on this machine under the name of the
// test certificate, its CA, the rulebase from the tree and a spool folder of
// the test's; what it says about receiving, reading and queueing stays.
bool write_local_config(std::string *error) {
    std::string recipe = read_file(SOURCE_DIR "/contrib/rsyslog/zt-udf.conf");
    const std::string spool = suite.local.dir + "/spool";
    std::filesystem::create_directories(spool);
    const std::pair<std::string, std::string> edits[] = {
        {"target=\"siem.example.org\"", "target=\"localhost\""},
        {"tls.permittedPeer=[\"siem.example.org\"]", "tls.permittedPeer=[\"localhost\"]"},
        {"\"/etc/rsyslog.d/zt-udf-siem-ca.pem\"", "\"" + suite.certs + "/ca.pem\""},
        {"\"/etc/rsyslog.d/zt-udf-client.pem\"", "\"" + suite.certs + "/client.pem\""},
        {"\"/etc/rsyslog.d/zt-udf-client.key\"", "\"" + suite.certs + "/client.key\""},
        {"\"/etc/rsyslog.d/zt-udf.rulebase\"",
         "\"" SOURCE_DIR "/contrib/rsyslog/zt-udf.rulebase\""},
        {"queue.spoolDirectory=\"/var/spool/rsyslog\"", "queue.spoolDirectory=\"" + spool + "\""},
    };
    for (const auto &[from, to] : edits) {
        if (!replace_once(&recipe, from, to)) {
            *error = "contrib/rsyslog/zt-udf.conf: no single " + from + " to rewrite";
            return false;
        }
    }
    const std::string dir = suite.local.dir;
    return write_file(dir + "/zt-udf.conf", recipe) &&
           write_file(
               dir + "/rsyslog.conf",
               "global(workDirectory=\"" + dir +
                   "\" net.enableDNS=\"off\")\n"
                   "module(load=\"impstats\" interval=\"1\" format=\"json\" resetCounters=\"off\""
                   " log.syslog=\"off\" log.file=\"" +
                   dir +
                   "/stats.json\")\n"
                   "include(file=\"" +
                   dir + "/zt-udf.conf\")\n");
}

// A SIEM that speaks RELP over TLS with the given certificate, lets in only
// the database host's client certificate, and writes each message it
// receives as one line.
bool write_siem_config(const rsyslog &r, const std::string &certificate) {
    return write_file(
        r.dir + "/rsyslog.conf",
        "global(workDirectory=\"" + r.dir +
            "\" net.enableDNS=\"off\" maxMessageSize=\"8k\")\n"
            "module(load=\"imrelp\")\n"
            "template(name=\"line\" type=\"string\" string=\"%msg%\\n\")\n"
            "ruleset(name=\"siem\") {\n"
            "  action(type=\"omfile\" file=\"" +
            r.output +
            "\" template=\"line\")\n"
            "}\n"
            "input(type=\"imrelp\" port=\"" +
            std::to_string(SIEM_PORT) +
            "\" ruleset=\"siem\""
            " tls=\"on\" tls.authMode=\"name\" tls.permittedPeer=[\"client.belquin.test\"]"
            " tls.caCert=\"" +
            suite.certs +
            "/ca.pem\""
            " tls.myCert=\"" +
            suite.certs + "/" + certificate +
            ".pem\""
            " tls.myPrivKey=\"" +
            suite.certs + "/" + certificate + ".key\")\n");
}

bool start_rsyslog(rsyslog *r) {
    return start_child(
        {RSYSLOGD_PROGRAM, "-n", "-f", r->dir + "/rsyslog.conf", "-i", r->dir + "/rsyslogd.pid"},
        {}, r->dir + "/rsyslogd.log", &r->process, &suite.verdict.failure);
}

bool prepare(rsyslog *r, const std::string &name) {
    r->dir = suite.work_dir + "/" + name;
    r->output = r->dir + "/received";
    return std::filesystem::create_directory(r->dir) && write_file(r->output, "");
}

// ------------------------------------------------------------------ reading

size_t line_count(const std::string &path) {
    std::ifstream in(path);
    size_t lines = 0;
    std::string line;
    while (std::getline(in, line)) {
        lines++;
    }
    return lines;
}

void send_probe(int n) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(LOCAL_PORT);
    const std::string probe = "<14>Jan  1 00:00:00 probe probe[1]: ready " + std::to_string(n);
    sendto(s, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr *>(&address),
           sizeof address);
    close(s);
}

// The path works end to end once a probe sent to the local rsyslog comes
// out at the SIEM.
bool wait_until_forwarding() {
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    for (int n = 0; std::chrono::steady_clock::now() < deadline; n++) {
        send_probe(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (line_count(suite.siem.output) > 0) {
            return true;
        }
    }
    suite.verdict.failure = "no probe reached the SIEM:\n" +
                            read_file(suite.local.dir + "/rsyslogd.log") +
                            read_file(suite.siem.dir + "/rsyslogd.log");
    return false;
}

// The kernel's UDP counters of this network namespace (/proc/net/snmp).
std::map<std::string, long long> udp_counters() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp: ", 0) == 0) {
            (names.empty() ? names : values) = line;
        }
    }
    std::map<std::string, long long> counters;
    std::istringstream n(names), v(values);
    std::string name, value;
    n >> name;
    v >> value;
    while (n >> name && v >> value) {
        counters[name] = std::stoll(value);
    }
    return counters;
}

// The last value impstats gave `counter` of the object whose name begins
// with `object`.
long long last_statistic(const std::string &object, const char *counter) {
    long long value = -1;
    std::ifstream in(suite.local.dir + "/stats.json");
    std::string line;
    while (std::getline(in, line)) {
        const size_t json = line.find('{');
        cJSON *record = json == std::string::npos ? nullptr : cJSON_Parse(line.c_str() + json);
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(record, "name");
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(record, counter);
        if (cJSON_IsString(name) && std::string(name->valuestring).rfind(object, 0) == 0 &&
            cJSON_IsNumber(item)) {
            value = static_cast<long long>(item->valuedouble);
        }
        cJSON_Delete(record);
    }
    return value;
}

// What zt_logger_status() counts for the one collector line: sent,
// dropped, failed; -1 each when the status cannot be read.
struct status_counts {
    long long sent = -1;
    long long dropped = -1;
    long long failed = -1;
    std::string text;
};

status_counts read_status() {
    status_counts counts;
    const sql_result result = query_single_value(suite.connection, "SELECT zt_logger_status()");
    counts.text = result.ok ? result.value : result.error;
    cJSON *status = result.ok ? cJSON_Parse(result.value.c_str()) : nullptr;
    const cJSON *line = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(status, "lines"), 0);
    const std::pair<const char *, long long *> members[] = {
        {"sent", &counts.sent}, {"dropped", &counts.dropped}, {"failed", &counts.failed}};
    for (const auto &[name, value] : members) {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(line, name);
        if (cJSON_IsNumber(item)) {
            *value = static_cast<long long>(item->valuedouble);
        }
    }
    cJSON_Delete(status);
    return counts;
}

// What the local rsyslog has received so far, once impstats, which writes
// every second, gives the same count twice in a row; -1 if it never does.
long long settled_received_count() {
    long long last = -1;
    for (int tries = 0; tries < 20; tries++) {
        const long long now = last_statistic("imudp", "submitted");
        if (now >= 0 && now == last) {
            return now;
        }
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    return -1;
}

// -------------------------------------------------------------------- set-up

void set_up_suite() {
    if (!can_run_mariadb_suite(&suite)) {
        return;
    }
    if (access(RSYSLOGD_PROGRAM, X_OK) != 0 || access(OMRELP_MODULE, R_OK) != 0) {
        cannot_run_here(&suite.verdict, std::string("needs rsyslog and rsyslog-relp (") +
                                            RSYSLOGD_PROGRAM + ", " + OMRELP_MODULE + ")");
        return;
    }
    suite.work_dir = make_temp_dir("zt-rsyslog-recipe");
    suite.certs = suite.work_dir + "/certs";
    const command_result made = run_command({MAKE_TEST_CERTIFICATES_SCRIPT, suite.certs}, "", 60.0);
    if (!made.finished || made.exit_status != 0) {
        suite.verdict.failure = "make-test-certificates failed: " + made.output;
        return;
    }
    if (!prepare(&suite.local, "local") || !prepare(&suite.siem, "siem") ||
        !prepare(&suite.impostor, "impostor") || !write_local_config(&suite.verdict.failure) ||
        !write_siem_config(suite.siem, "localhost") ||
        !write_siem_config(suite.impostor, "unknown-ca")) {
        suite.verdict.failure += " (cannot write the configurations)";
        return;
    }
    if (!start_rsyslog(&suite.siem) || !start_rsyslog(&suite.local) || !wait_until_forwarding()) {
        return;
    }
    const std::string line =
        "type=syslog facility=local5 priority=info host_syslog=dbhost app_syslog=mariadb "
        "version_zt=1.0 host=127.0.0.1 port=" +
        std::to_string(LOCAL_PORT) + " timestamp=rfc3164 namespaces=zt\n";
    if (start_mariadb_suite(built_plugin_server_options(line), ZT_UDF_PLUGIN_FILE, {"zt_logger"},
                            &suite)) {
        create_string_function(suite.connection, "zt_logger_status", ZT_UDF_PLUGIN_FILE,
                               &suite.verdict.failure);
    }
}

// ------------------------------------------------------------------ the load

// One connection's rows: conn=C seq=1..ROWS, and a last value that is empty
// on every seventh row. The answer is the number of rows (zt_logger returns
// 0; SUM makes the server call it, where COUNT of a never-NULL function
// would not).
std::string rows_sql(int connection_number) {
    return "SELECT COUNT(*) + SUM(zt_logger('zt','conn'," + std::to_string(connection_number) +
           ",'seq',seq,'note',IF(seq MOD 7 = 0,'','x y'))) FROM seq_1_to_" + std::to_string(ROWS);
}

// What the rows sent, as the statements report it: each row sends one
// datagram to the one matching destination.
struct sent_counts {
    std::atomic<long long> rows{0};
    std::atomic<int> failed_statements{0};
    std::string first_error;
};

void run_connection(int connection_number, sent_counts *sent) {
    std::string error;
    MYSQL *connection = connect_over_socket(suite.server.socket_path, &error);
    if (connection == nullptr) {
        sent->failed_statements++;
        return;
    }
    const sql_result result = query_single_value(connection, rows_sql(connection_number));
    if (result.ok) {
        sent->rows += std::stoll(result.value);
    } else {
        sent->failed_statements++;
    }
    mysql_close(connection);
    mysql_thread_end();
}

struct arrivals {
    long long lines = 0;
    long long events = 0;      // distinct (conn, seq)
    long long duplicates = 0;  // lines of an event already seen
    long long misread = 0;     // not the event as sent, read back
    std::string first_misread;
};

// Reads the SIEM's lines: each a JSON object behind "@cee:", whose parsed
// extension must be exactly the three pairs the row sent.
arrivals read_arrivals(const std::string &path) {
    arrivals a;
    std::vector<unsigned char> seen(EVENTS, 0);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        a.lines++;
        const size_t cookie = line.find("@cee:");
        cJSON *record =
            cookie == std::string::npos ? nullptr : cJSON_Parse(line.c_str() + cookie + 5);
        const cJSON *extensions = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(record, "cef"), "Extensions");
        const cJSON *program = cJSON_GetObjectItemCaseSensitive(record, "program");
        if (cJSON_IsString(program) && std::string(program->valuestring) == "probe") {
            cJSON_Delete(record);
            continue;
        }
        const cJSON *conn = cJSON_GetObjectItemCaseSensitive(extensions, "conn");
        const cJSON *seq = cJSON_GetObjectItemCaseSensitive(extensions, "seq");
        const cJSON *note = cJSON_GetObjectItemCaseSensitive(extensions, "note");
        bool exact = cJSON_IsString(conn) && cJSON_IsString(seq) && cJSON_IsString(note) &&
                     cJSON_GetArraySize(extensions) == 3;
        const int c = exact ? static_cast<int>(strtol(conn->valuestring, nullptr, 10)) : -1;
        const int s = exact ? static_cast<int>(strtol(seq->valuestring, nullptr, 10)) : -1;
        exact = exact && c >= 0 && c < CONNECTIONS && s >= 1 && s <= ROWS &&
                std::string(note->valuestring) == (s % 7 == 0 ? "" : "x y");
        if (!exact) {
            if (a.misread++ == 0) {
                a.first_misread = line;
            }
        } else if (seen[c * ROWS + s - 1]++ == 0) {
            a.events++;
        } else {
            a.duplicates++;
        }
        cJSON_Delete(record);
    }
    return a;
}

}  // namespace

class rsyslog_recipe : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        if (in_private_network()) {
            set_up_suite();
        }
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        stop_child(&suite.local.process);
        stop_child(&suite.siem.process);
        stop_child(&suite.impostor.process);
        remove_dir_tree(suite.work_dir);
    }

  protected:
    void SetUp() override {
        expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        report_verdict(suite.verdict);
    }
};

TEST_F(rsyslog_recipe, every_event_reaches_the_siem_once_and_exact) {
    const size_t probes = line_count(suite.siem.output);
    const std::map<std::string, long long> before = udp_counters();
    // The probes that came through before: not the rows' events.
    const long long received_before = settled_received_count();
    ASSERT_GE(received_before, 0) << "impstats gave no count of the local rsyslog's input";
    const auto start = std::chrono::steady_clock::now();

    // The SIEM is away for the first part of the run.
    stop_child(&suite.siem.process);
    sent_counts sent;
    std::vector<std::thread> connections;
    connections.reserve(CONNECTIONS);
    for (int c = 0; c < CONNECTIONS; c++) {
        connections.emplace_back(run_connection, c, &sent);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(start_rsyslog(&suite.siem)) << suite.verdict.failure;
    for (std::thread &t : connections) {
        t.join();
    }
    const auto sent_at = std::chrono::steady_clock::now();

    // Everything the SIEM should get, within a bound a working path never
    // comes near.
    const auto deadline = sent_at + DELIVERY_TIMEOUT;
    while (line_count(suite.siem.output) < probes + static_cast<size_t>(sent.rows) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto delivered_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // for any late duplicate
    const std::map<std::string, long long> after = udp_counters();
    const arrivals got = read_arrivals(suite.siem.output);
    const status_counts status = read_status();
    const long long received = settled_received_count() - received_before;

    auto delta = [&](const char *name) { return after.at(name) - before.at(name); };
    const double sending = std::chrono::duration<double>(sent_at - start).count();
    const double delivering = std::chrono::duration<double>(delivered_at - start).count();
    printf("event path: %d connections x %d rows\n", CONNECTIONS, ROWS);
    printf("  sent (rows done)          %lld in %.1f s\n", sent.rows.load(), sending);
    printf("  sent (kernel, UDP out)    %lld, send errors %lld\n", delta("OutDatagrams"),
           delta("SndbufErrors"));
    printf("  kernel drops on receipt   %lld (receive buffer %lld, other %lld)\n",
           delta("InErrors"), delta("RcvbufErrors"), delta("InErrors") - delta("RcvbufErrors"));
    printf("  zt_logger_status()        sent %lld, dropped %lld, failed %lld\n", status.sent,
           status.dropped, status.failed);
    printf("  received locally (imudp)  %lld\n", received);
    printf("  forwarded (omrelp)        %lld\n", last_statistic("zt_siem", "processed"));
    printf(
        "  at the SIEM               %lld events, %lld duplicates, %lld misread, all in %.1f s\n",
        got.events, got.duplicates, got.misread, delivering);

    EXPECT_EQ(sent.failed_statements.load(), 0);
    EXPECT_EQ(sent.rows.load(), EVENTS);
    EXPECT_EQ(delta("InErrors"), 0) << "datagrams dropped by the kernel";
    EXPECT_EQ(got.misread, 0) << "first misread line: " << got.first_misread;
    EXPECT_EQ(got.events, EVENTS) << "events lost on the way";
    // RELP delivers at least once: the frames in flight when the SIEM went
    // away, unacknowledged, are sent again on the new connection, so an
    // outage may repeat at most one window of them (windowSize="1024").
    EXPECT_LE(got.duplicates, 1024);
    // What the logger counts is what went out and what came in: every row's
    // datagram counted as sent, none dropped or failed, each received by
    // the local rsyslog and delivered to the SIEM.
    EXPECT_EQ(status.sent, sent.rows.load()) << status.text;
    EXPECT_EQ(status.dropped, 0) << status.text;
    EXPECT_EQ(status.failed, 0) << status.text;
    EXPECT_EQ(received, status.sent) << "the local rsyslog received another count than was sent";
    EXPECT_EQ(got.events, status.sent);

    // An impostor in the SIEM's place, with the right names but a
    // certificate of a CA the recipe does not trust, gets nothing.
    stop_child(&suite.siem.process);
    ASSERT_TRUE(start_rsyslog(&suite.impostor)) << suite.verdict.failure;
    for (int n = 0; n < 20; n++) {
        send_probe(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(line_count(suite.impostor.output), 0U) << "the impostor got events";
    EXPECT_NE(read_file(suite.local.dir + "/rsyslogd.log").find("certificate validation failed"),
              std::string::npos);
}

}  // namespace zt
