// SPDX-License-Identifier: MIT
// zt_udf in a real MariaDB server whose world fails, all in a network and
// mount namespace of the test's own (its main enters it; the server,
// started from inside, runs in it too): a name server that never answers,
// then answers, then refuses; the namespace's hosts file; a loopback
// shaped to 8 Mbit/s; a collector that is down; the library unloaded while
// a look-up hangs. Through it all no statement waits longer than the
// load's bound, the other collectors keep receiving, and
// zt_logger_status() tells what became of each line's events.
//
// The cases share one server and run in order: the first needs a server
// in which no statement has used zt_logger yet.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "datagram_listener.h"
#include "dns_stub.h"
#include "files.h"
#include "mariadb_suite.h"
#include "ports.h"
#include "private_network.h"
#include "sql_client.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)
using clock_type = std::chrono::steady_clock;

// The load waits 1 s for its names; the rest is slack for a busy machine
// (and for a server with the ASan runtime). Waiting for the name server
// would take 10 s a name.
constexpr double STATEMENT_BOUND_S = 3.0;
constexpr auto RESOLVED_WITHIN = std::chrono::seconds(60);
constexpr auto ARRIVAL_TIMEOUT = std::chrono::milliseconds(5000);
constexpr int FIRST_USE_CONNECTIONS = 4;
constexpr int SLOW_LINK_ROWS = 2000;
constexpr int DOWN_ROWS = 50;
// Rows at their normal speed take milliseconds; a row that waited for the
// shaped link would make the statement take seconds.
constexpr double SLOW_LINK_STATEMENT_BOUND_S = 1.0;
constexpr auto UNLOAD_BOUND = std::chrono::seconds(3);

enum collector_index : int { numeric, late, late2, six, literal6, bulk, collector_count };

struct suite_state : mariadb_suite {
    std::string folder;  // resolv.conf and hosts of the namespace
    dns_stub stub;
    std::array<datagram_listener, collector_count> collectors;
    std::string configuration_file;
};

suite_state suite;

std::string line_to(const std::string &host, int port, const std::string &app,
                    const std::string &namespaces) {
    return "type=syslog facility=local5 priority=info host_syslog=h app_syslog=" + app +
           " version_zt=X host=" + host + " port=" + std::to_string(port) +
           " namespaces=" + namespaces + "\n";
}

uint16_t port_of(collector_index index) {
    return suite.collectors[index].port;
}

// Line 2 is numeric, 3 and 4 host names, 5 an IPv6 literal; line 6 is
// dropped.
std::string first_configuration() {
    return "# written by udf_network_tests\n" +
           line_to("127.0.0.1", port_of(numeric), "numeric", "radius") +
           line_to("quiet-one.example.test", port_of(late), "late", "radius") +
           line_to("quiet-two.example.test", port_of(late2), "late2", "radius") +
           line_to("::1", port_of(literal6), "literal", "literal") +
           line_to("127.0.0.1", 99999, "dropped", "radius");
}

bool set_up_network() {
    std::string *failure = &suite.verdict.failure;
    suite.folder = make_temp_dir("udf-network-test");
    if (suite.folder.empty() || !write_resolv_conf(suite.folder + "/resolv.conf", failure) ||
        !write_file(suite.folder + "/hosts", "127.0.0.1 localhost\n::1 localhost\n") ||
        !bind_over(suite.folder + "/resolv.conf", "/etc/resolv.conf", failure) ||
        !bind_over(suite.folder + "/hosts", "/etc/hosts", failure) ||
        !start_dns_stub(&suite.stub, "127.0.0.1", failure)) {
        return false;
    }
    set_dns_stub_mode(&suite.stub, dns_stub_mode::silent);
    for (int i = 0; i < collector_count; i++) {
        listener_options options = i == bulk ? count_all("<174> h bulk[") : keep_all();
        options.ipv6 = i == six || i == literal6;
        if (!open_udp_listener(&suite.collectors[i], options, failure)) {
            return false;
        }
    }
    return true;
}

bool start_server() {
    if (!start_mariadb_suite(built_plugin_server_options(first_configuration()), ZT_UDF_PLUGIN_FILE,
                             {"zt_logger", "zt_logger_reload"}, &suite) ||
        !create_string_function(suite.connection, "zt_logger_status", ZT_UDF_PLUGIN_FILE,
                                &suite.verdict.failure)) {
        return false;
    }
    suite.configuration_file = suite.server.work_dir + "/usr_local/zt/var/conf/mariadb_zt_udf";
    return true;
}

sql_result run(const std::string &sql) {
    return query_single_value(suite.connection, sql);
}

std::string reload(const std::string &text) {
    EXPECT_TRUE(write_file(suite.configuration_file, text));
    const sql_result result = run("SELECT zt_logger_reload()");
    return result.ok ? result.value : "error: " + result.error;
}

// The status, parsed; null when it is no JSON.
struct status_document {
    status_document() {
        const sql_result result = run("SELECT zt_logger_status()");
        text = result.ok ? result.value : "error: " + result.error;
        root = cJSON_ParseWithLength(text.data(), text.size());
    }
    ~status_document() {
        cJSON_Delete(root);
    }
    status_document(const status_document &) = delete;
    status_document &operator=(const status_document &) = delete;

    // The member of the line read from file line `number`; null when absent.
    const cJSON *line_member(int number, const char *name) const {
        const cJSON *line = nullptr;
        cJSON_ArrayForEach(line, cJSON_GetObjectItemCaseSensitive(root, "lines")) {
            const cJSON *at = cJSON_GetObjectItemCaseSensitive(line, "line");
            if (cJSON_IsNumber(at) && at->valueint == number) {
                return cJSON_GetObjectItemCaseSensitive(line, name);
            }
        }
        return nullptr;
    }
    std::string text_of(int number, const char *name) const {
        const cJSON *item = line_member(number, name);
        return cJSON_IsString(item) ? item->valuestring : cJSON_IsNull(item) ? "null" : "?";
    }
    double number_of(int number, const char *name) const {
        const cJSON *item = line_member(number, name);
        return cJSON_IsNumber(item) ? item->valuedouble : -1;
    }

    std::string text;
    cJSON *root;
};

// One statement of `rows` rows for the collectors of namespace `name`.
bool send_rows(const std::string &name, int rows) {
    const sql_result result = run("SELECT SUM(zt_logger('" + name +
                                  "','k','v','n',seq)) FROM seq_1_to_" + std::to_string(rows));
    return result.ok && result.value == "0";
}

// Rows every half second until `index` has received one, or the time is up.
double rows_until_received(collector_index index, const std::string &name) {
    const auto start = clock_type::now();
    while (clock_type::now() - start < RESOLVED_WITHIN) {
        send_rows(name, 1);
        if (!take_datagrams(&suite.collectors[index], 1, std::chrono::milliseconds(500)).empty()) {
            return std::chrono::duration<double>(clock_type::now() - start).count();
        }
    }
    return -1;
}

void forget_datagrams() {
    for (int i = 0; i < collector_count; i++) {
        if (i != bulk) {
            take_datagrams(&suite.collectors[i], 0, std::chrono::milliseconds(0));
        }
    }
}

double seconds_of(const std::string &sql, MYSQL *connection, sql_result *result) {
    const auto start = clock_type::now();
    *result = query_single_value(connection, sql);
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Whether the server process has zt_udf.so mapped.
bool library_mapped() {
    const std::string maps =
        read_file("/proc/" + std::to_string(suite.server.server_pid) + "/maps");
    return maps.find(std::string("/") + ZT_UDF_PLUGIN_FILE) != std::string::npos;
}

bool tc(const std::vector<std::string> &arguments, std::string *output) {
    std::vector<std::string> command = {"tc"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const command_result result = run_command(command, "", 10);
    *output = result.output;
    return result.exit_status == 0;
}

// The namespace's loopback shaped for as long as the variable lives.
struct shaped_loopback {
    shaped_loopback() {
        shaped = tc({"qdisc", "add", "dev", "lo", "root", "tbf", "rate", "8mbit", "burst", "16kb",
                     "limit", "1mb"},
                    &output);
    }
    ~shaped_loopback() {
        std::string ignored;
        if (shaped) {
            tc({"qdisc", "del", "dev", "lo", "root"}, &ignored);
        }
    }
    shaped_loopback(const shaped_loopback &) = delete;
    shaped_loopback &operator=(const shaped_loopback &) = delete;
    bool shaped;
    std::string output;
};

}  // namespace

struct udf_network : ::testing::Test {
    static void SetUpTestSuite() {
        if (!in_private_network()) {
            cannot_run_here(&suite.verdict, "needs root (a network namespace of its own)");
            return;
        }
        if (can_run_mariadb_suite(&suite) && set_up_network()) {
            start_server();
        }
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        stop_dns_stub(&suite.stub);
        for (datagram_listener &collector : suite.collectors) {
            close_listener(&collector);
        }
        remove_dir_tree(suite.folder);
    }

    void SetUp() override {
        report_verdict(suite.verdict);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        forget_datagrams();
    }
};

// The first statement on each of 4 connections after the start, with a
// name server that never answers and two host names: all 4 wait for the
// one load, and it waits 1 s for both names together.
TEST_F(udf_network, the_first_use_waits_once_for_its_bound_whatever_the_name_server_does) {
    std::vector<double> seconds(FIRST_USE_CONNECTIONS, 0);
    std::vector<std::string> errors(FIRST_USE_CONNECTIONS);
    std::vector<std::thread> threads;
    threads.reserve(FIRST_USE_CONNECTIONS);
    for (int i = 0; i < FIRST_USE_CONNECTIONS; i++) {
        threads.emplace_back([i, &seconds, &errors] {
            mysql_thread_init();
            MYSQL *connection = connect_over_socket(suite.server.socket_path, &errors[i]);
            if (connection != nullptr) {
                sql_result result;
                seconds[i] =
                    seconds_of("SELECT zt_logger('radius','k','first')", connection, &result);
                if (!result.ok || result.value != "0") {
                    errors[i] = result.ok ? "returned " + result.value : result.error;
                }
                mysql_close(connection);
            }
            mysql_thread_end();
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int i = 0; i < FIRST_USE_CONNECTIONS; i++) {
        EXPECT_EQ(errors[i], "");
        EXPECT_LT(seconds[i], STATEMENT_BOUND_S) << "connection " << i;
    }
    EXPECT_EQ(
        take_datagrams(&suite.collectors[numeric], FIRST_USE_CONNECTIONS, ARRIVAL_TIMEOUT).size(),
        static_cast<size_t>(FIRST_USE_CONNECTIONS));
    std::cout << "[ figures  ] first statement on " << FIRST_USE_CONNECTIONS
              << " connections, silent name server, two host names: slowest "
              << *std::max_element(seconds.begin(), seconds.end()) << " s\n";
}

// The status as monitoring reads it, by MariaDB's JSON functions and by
// cJSON: the numeric line's sends, the two lines waiting for their names,
// the IPv6 literal, and the line that was dropped.
TEST_F(udf_network, the_status_tells_of_waiting_and_dropped_lines) {
    EXPECT_EQ(run("SELECT JSON_VALID(zt_logger_status())").value, "1");
    EXPECT_EQ(run("SELECT JSON_VALUE(zt_logger_status(), '$.lines[1].state')").value, "waiting");
    const status_document status;
    ASSERT_NE(status.root, nullptr) << status.text;
    EXPECT_EQ(status.text_of(2, "state"), "ready");
    EXPECT_EQ(status.text_of(2, "address"), "127.0.0.1");
    EXPECT_EQ(status.number_of(2, "sent"), FIRST_USE_CONNECTIONS);
    for (const int line : {3, 4}) {
        SCOPED_TRACE("line " + std::to_string(line));
        EXPECT_EQ(status.text_of(line, "state"), "waiting");
        EXPECT_EQ(status.text_of(line, "address"), "null");
        EXPECT_EQ(status.text_of(line, "error"), "no answer within 1 s");
        EXPECT_EQ(status.number_of(line, "tries"), 1);
        EXPECT_EQ(status.number_of(line, "sent"), 0);
    }
    EXPECT_EQ(status.text_of(5, "address"), "::1");
    const cJSON *dropped = cJSON_GetObjectItemCaseSensitive(status.root, "dropped");
    ASSERT_EQ(cJSON_GetArraySize(dropped), 1) << status.text;
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(dropped, 0), "line")->valueint,
              6);
    EXPECT_STREQ(
        cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(dropped, 0), "reason")->valuestring,
        "port is outside 1-65535");
}

TEST_F(udf_network, an_ipv6_literal_collector_receives_over_ipv6) {
    ASSERT_TRUE(send_rows("literal", 1));
    const std::vector<std::string> got =
        take_datagrams(&suite.collectors[literal6], 1, ARRIVAL_TIMEOUT);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_NE(got[0].find(" literal["), std::string::npos) << got[0];
}

// The name server begins to answer: both waiting lines receive within a
// minute, with no reload. The second name has an IPv6 and an IPv4
// address, and keeps IPv4 first.
TEST_F(udf_network, waiting_lines_receive_once_the_name_server_answers) {
    set_dns_stub_name(&suite.stub, "quiet-one.example.test", {"127.0.0.1"});
    set_dns_stub_name(&suite.stub, "quiet-two.example.test", {"::1", "127.0.0.1"});
    set_dns_stub_mode(&suite.stub, dns_stub_mode::answer);
    const double first = rows_until_received(late, "radius");
    const double second = rows_until_received(late2, "radius");
    EXPECT_GE(first, 0) << "quiet-one never received";
    EXPECT_GE(second, 0) << "quiet-two never received";
    const status_document status;
    EXPECT_EQ(status.text_of(3, "state"), "ready") << status.text;
    EXPECT_EQ(status.text_of(4, "state"), "ready") << status.text;
    EXPECT_EQ(status.text_of(4, "address"), "127.0.0.1") << status.text;
    std::cout << "[ figures  ] waiting lines received " << first << " s and " << second
              << " s after the name server began to answer, without a reload\n";
}

// A name server that refuses: the reload does not wait for it, its names
// wait, and they resolve from the namespace's hosts file once it knows
// them (one of them by an IPv6 address only).
TEST_F(udf_network, refused_names_resolve_from_the_hosts_file_with_no_reload) {
    set_dns_stub_mode(&suite.stub, dns_stub_mode::refuse);
    const auto start = clock_type::now();
    EXPECT_EQ(reload(line_to("127.0.0.1", port_of(numeric), "numeric", "radius") +
                     line_to("from-hosts.example.test", port_of(late), "late", "radius") +
                     line_to("six-only.example.test", port_of(six), "six", "radius")),
              "3");
    EXPECT_LT(std::chrono::duration<double>(clock_type::now() - start).count(), STATEMENT_BOUND_S);
    {
        const status_document status;
        for (const int line : {2, 3}) {
            EXPECT_EQ(status.text_of(line, "state"), "waiting") << status.text;
            EXPECT_EQ(status.text_of(line, "error"), gai_strerror(EAI_AGAIN)) << status.text;
        }
    }
    ASSERT_TRUE(send_rows("radius", 1));
    EXPECT_EQ(take_datagrams(&suite.collectors[numeric], 1, ARRIVAL_TIMEOUT).size(), 1U);

    std::ofstream hosts(suite.folder + "/hosts", std::ios::app);
    hosts << "127.0.0.1 from-hosts.example.test\n::1 six-only.example.test\n";
    hosts.close();
    EXPECT_GE(rows_until_received(late, "radius"), 0);
    EXPECT_GE(rows_until_received(six, "radius"), 0);
    const status_document status;
    EXPECT_EQ(status.text_of(3, "address"), "::1") << status.text;
    EXPECT_EQ(status.text_of(3, "state"), "ready") << status.text;
}

// A reload in which no name resolves would send nothing while the table in
// use sends: refused, and the collectors in use keep receiving.
TEST_F(udf_network, a_reload_in_which_no_name_resolves_keeps_the_collectors_in_use) {
    EXPECT_EQ(reload(line_to("nowhere-a.example.test", port_of(late), "a", "radius") +
                     line_to("nowhere-b.example.test", port_of(late2), "b", "radius")),
              "-11");
    ASSERT_TRUE(send_rows("radius", 1));
    EXPECT_EQ(take_datagrams(&suite.collectors[numeric], 1, ARRIVAL_TIMEOUT).size(), 1U);
}

// The loopback shaped to 8 Mbit/s with room for a megabyte in its queue:
// a socket that waited for the link would hold every row (2,000 rows of a
// kilobyte: 2 s). The rows go at their own speed, and what the link cannot
// take at once is dropped and counted.
TEST_F(udf_network, a_slow_link_drops_events_instead_of_holding_rows) {
    ASSERT_EQ(reload(line_to("127.0.0.1", port_of(bulk), "bulk", "bulk")), "1");
    auto link = std::make_unique<shaped_loopback>();
    ASSERT_TRUE(link->shaped) << "tc qdisc add: " << link->output;
    sql_result result;
    const double statement =
        seconds_of("SELECT SUM(zt_logger('bulk','v',REPEAT('x',900),'n',seq)) FROM seq_1_to_" +
                       std::to_string(SLOW_LINK_ROWS),
                   suite.connection, &result);
    EXPECT_TRUE(result.ok && result.value == "0") << result.error;
    double slowest_row = 0;
    for (int i = 0; i < SLOW_LINK_ROWS; i++) {
        slowest_row = std::max(
            slowest_row,
            seconds_of("SELECT zt_logger('bulk','v',REPEAT('x',900))", suite.connection, &result));
    }
    link.reset();
    EXPECT_LT(statement, SLOW_LINK_STATEMENT_BOUND_S);
    const status_document status;
    const double sent = status.number_of(1, "sent");
    const double dropped = status.number_of(1, "dropped");
    EXPECT_EQ(sent + dropped + status.number_of(1, "failed"), 2.0 * SLOW_LINK_ROWS) << status.text;
    EXPECT_GT(dropped, 0) << status.text;
    std::cout << "[ figures  ] " << SLOW_LINK_ROWS << " rows at 8 Mbit/s: one statement "
              << statement << " s, slowest of " << SLOW_LINK_ROWS << " one-row statements "
              << slowest_row * 1000 << " ms; " << sent << " datagrams sent, " << dropped
              << " dropped\n";
}

// A collector whose port is closed: its host answers with ICMP errors,
// which the sends report, while the other collectors keep receiving.
TEST_F(udf_network, a_collector_that_is_down_shows_as_failed_sends) {
    ASSERT_EQ(reload(line_to("127.0.0.1", port_of(numeric), "numeric", "radius") +
                     line_to("127.0.0.1", free_udp_port(), "down", "radius")),
              "2");
    ASSERT_TRUE(send_rows("radius", DOWN_ROWS));
    EXPECT_EQ(take_datagrams(&suite.collectors[numeric], DOWN_ROWS, ARRIVAL_TIMEOUT).size(),
              static_cast<size_t>(DOWN_ROWS));
    const status_document status;
    EXPECT_EQ(status.number_of(1, "sent"), DOWN_ROWS) << status.text;
    EXPECT_EQ(status.number_of(2, "sent") + status.number_of(2, "failed"), DOWN_ROWS)
        << status.text;
    EXPECT_GT(status.number_of(2, "failed"), 0) << status.text;
}

// Dropping the functions while the background resolver waits on a look-up
// that hangs: the server unloads the library at once (glibc keeps its
// look-up), and the functions created again work.
TEST_F(udf_network, the_library_unloads_while_a_lookup_hangs) {
    set_dns_stub_mode(&suite.stub, dns_stub_mode::silent);
    ASSERT_EQ(reload(line_to("127.0.0.1", port_of(numeric), "numeric", "radius") +
                     line_to("hangs.example.test", port_of(late), "hangs", "radius")),
              "2");
    for (const char *function : {"zt_logger_status", "zt_logger", "zt_logger_reload"}) {
        const sql_result dropped =
            execute_statement(suite.connection, std::string("DROP FUNCTION ") + function);
        ASSERT_TRUE(dropped.ok) << dropped.error;
    }
    const auto start = clock_type::now();
    while (library_mapped() && clock_type::now() - start < UNLOAD_BOUND) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double unloaded = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_FALSE(library_mapped()) << "zt_udf.so still mapped " << unloaded << " s later";
    EXPECT_TRUE(mariadb_server_running(suite.server));
    std::string failure;
    ASSERT_TRUE(
        create_integer_function(suite.connection, "zt_logger", ZT_UDF_PLUGIN_FILE, &failure))
        << failure;
    ASSERT_TRUE(
        create_integer_function(suite.connection, "zt_logger_reload", ZT_UDF_PLUGIN_FILE, &failure))
        << failure;
    ASSERT_TRUE(
        create_string_function(suite.connection, "zt_logger_status", ZT_UDF_PLUGIN_FILE, &failure))
        << failure;
    ASSERT_TRUE(send_rows("radius", 1));
    EXPECT_EQ(take_datagrams(&suite.collectors[numeric], 1, ARRIVAL_TIMEOUT).size(), 1U);
    std::cout << "[ figures  ] unloaded " << unloaded * 1000
              << " ms after the last DROP FUNCTION, a look-up hanging in the resolver\n";
}

}  // namespace zt
