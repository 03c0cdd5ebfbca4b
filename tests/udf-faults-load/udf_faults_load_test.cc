// SPDX-License-Identifier: MIT
// The plug-in inside a real MariaDB server under a hostile configuration
// file and under load: the server must load the file without harm and serve
// its good lines, carry 32 busy connections without losing a datagram or
// growing, and keep serving good collectors while others are gone or full.
//
// The configuration is read once per server, so one file holds everything:
// the hostile lines, the good lines among them and the load's destinations.
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "datagram_listener.h"
#include "mariadb_suite.h"
#include "ports.h"
#include "sql_client.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr size_t TEN_MEGABYTES = size_t{10} << 20U;
constexpr int JUNK_LINES = 10000;
constexpr size_t OVERLONG_VALUE = 300;

constexpr int CONNECTIONS = 32;
constexpr int ROWS_PER_CONNECTION = 20000;
constexpr int WARM_UP_ROWS = 2000;
constexpr int GOOD_LOAD_DESTINATIONS = 3;
// A leak check, not a measure: a leak of even a few bytes per row would
// pass this by far over 640,000 rows.
constexpr long RSS_GROWTH_LIMIT_KB = 16L * 1024;
constexpr auto ARRIVAL_QUIET = std::chrono::seconds(10);

// The shared server, with its collectors.
struct suite_state : mariadb_suite {
    datagram_listener hostile_good;  // the good lines among the hostile ones
    std::array<datagram_listener, GOOD_LOAD_DESTINATIONS> load_counters;
    int full_socket = -1;  // a collector that never reads: its buffer fills
    uint16_t full_port = 0;
    std::string pid;
};

suite_state suite;

std::string destination(const std::string &app, uint16_t port, const std::string &namespaces) {
    return "type=syslog facility=local5 priority=info host_syslog=h app_syslog=" + app +
           " version_zt=X host=127.0.0.1 port=" + std::to_string(port) +
           " namespaces=" + namespaces;
}

// Every byte but the line end, over and over: control bytes, high bytes,
// "=", spaces, tabs and carriage returns.
std::string binary_line() {
    std::string line;
    for (int round = 0; round < 16; ++round) {
        for (int byte = 1; byte < 256; ++byte) {
            if (byte != '\n') {
                line += static_cast<char>(byte);
            }
        }
    }
    return line;
}

// Lines that each fail at another step, some after their socket was opened.
std::string junk_line(int i, uint16_t port) {
    switch (i % 4) {
        case 0:  // no namespaces: dropped after its socket was opened
            return "type=syslog facility=local5 priority=info host_syslog=h app_syslog=j "
                   "version_zt=X host=127.0.0.1 port=" +
                   std::to_string(port);
        case 1:
            return "type=udp " + destination("j", port, "junk");
        case 2:
            return "type=syslog facility=bogus priority=info host_syslog=h app_syslog=j "
                   "version_zt=X host=127.0.0.1 port=1 namespaces=junk";
        default:
            return "line " + std::to_string(i) + " is no destination at all";
    }
}

std::string configuration_text(uint16_t closed_port) {
    uint16_t good = suite.hostile_good.port;
    std::string text = "# written by udf_faults_load_tests\n";
    text += destination("g1", good, "hostile") + "\n";
    // Keys may stand anywhere on a line of any length.
    text +=
        "pad=" + std::string(TEN_MEGABYTES, 'x') + " " + destination("g2", good, "hostile") + "\n";
    text += binary_line() + "\n";
    text += std::string(4096, '\0') + "\n";
    // A zero byte inside a line is just another byte of a value.
    text += "type=syslog zero=" + std::string("a\0b", 3) + " " +
            destination("g3", good, "hostile").substr(12) + "\n";
    for (int i = 0; i < JUNK_LINES; ++i) {
        text += junk_line(i, good) + "\n";
    }
    std::string overlong(OVERLONG_VALUE, 'a');
    text +=
        "type=syslog facility=local5 priority=info host_syslog=h app_syslog=o version_zt=X "
        "host=" +
        overlong + " port=514 namespaces=hostile\n";
    text +=
        "type=syslog facility=local5 priority=info host_syslog=h app_syslog=o version_zt=X "
        "host=127.0.0.1 port=" +
        overlong + " namespaces=hostile\n";
    text += "   \n" + std::string(5000, ' ') + "\n \t \r\n";
    // The load's destinations, faulty ones among the good ones.
    text += destination("l0", suite.load_counters[0].port, "load") + "\n";
    text += destination("closed", closed_port, "load") + "\n";
    text += destination("l1", suite.load_counters[1].port, "load") + "\n";
    text += destination("full", suite.full_port, "load") + "\n";
    text += destination("l2", suite.load_counters[2].port, "load") + "\n";
    // The last line has no line end.
    text += destination("g4", good, "hostile");
    return text;
}

std::string frame_prefix(const std::string &app) {
    return "<174> h " + app + "[" + suite.pid + "]: ";
}

bool open_full_collector() {
    suite.full_socket = open_loopback_udp(0, &suite.full_port);
    int smallest = 1;  // the kernel rounds it up to its minimum
    return suite.full_socket >= 0 &&
           setsockopt(suite.full_socket, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest) == 0;
}

bool open_collectors() {
    if (!open_udp_listener(&suite.hostile_good, keep_all(), &suite.verdict.failure)) {
        return false;
    }
    // The frame's pid is known only once the server runs: match on what
    // comes before it.
    const char *apps[GOOD_LOAD_DESTINATIONS] = {"l0", "l1", "l2"};
    for (int i = 0; i < GOOD_LOAD_DESTINATIONS; ++i) {
        if (!open_udp_listener(&suite.load_counters[i],
                               count_all(std::string("<174> h ") + apps[i] + "["),
                               &suite.verdict.failure)) {
            return false;
        }
    }
    if (!open_full_collector()) {
        suite.verdict.failure = "cannot bind the never-reading collector";
        return false;
    }
    return true;
}

bool start_server() {
    if (!start_mariadb_suite(built_plugin_server_options(configuration_text(free_udp_port())),
                             ZT_UDF_PLUGIN_FILE, {"zt_logger"}, &suite)) {
        return false;
    }
    suite.pid = std::to_string(suite.server.server_pid);
    return true;
}

struct connection_run {
    std::string connect_error;
    sql_result result;
};

void log_rows(int rows, connection_run *outcome) {
    mysql_thread_init();
    MYSQL *connection = connect_over_socket(suite.server.socket_path, &outcome->connect_error);
    if (connection != nullptr) {
        outcome->result = query_single_value(
            connection, "SELECT SUM(zt_logger('load','c',CONNECTION_ID(),'n',seq)) FROM seq_1_to_" +
                            std::to_string(rows));
        mysql_close(connection);
    }
    mysql_thread_end();
}

// All connections at once; each sums the function's results, which are 0.
void run_load(int rows) {
    std::vector<connection_run> runs(CONNECTIONS);
    std::vector<std::thread> threads;
    threads.reserve(CONNECTIONS);
    for (connection_run &outcome : runs) {
        threads.emplace_back(log_rows, rows, &outcome);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const connection_run &outcome : runs) {
        ASSERT_TRUE(outcome.connect_error.empty()) << outcome.connect_error;
        ASSERT_TRUE(outcome.result.ok) << outcome.result.error;
        EXPECT_EQ("0", outcome.result.value);
    }
}

// Waits for every datagram of a run at each good collector and checks the
// counts exactly.
void expect_every_datagram(size_t per_destination, size_t already) {
    for (int i = 0; i < GOOD_LOAD_DESTINATIONS; ++i) {
        datagram_listener &counter = suite.load_counters[i];
        size_t got = wait_for_count(counter, already + per_destination, ARRIVAL_QUIET);
        EXPECT_EQ(already + per_destination, got)
            << "collector l" << i << "; kernel drops at its port: " << kernel_drops(counter.port);
        EXPECT_EQ(0U, counter.malformed.load());
    }
}

}  // namespace

struct udf_faults_load : ::testing::Test {
    static void SetUpTestSuite() {
        if (can_run_mariadb_suite(&suite) && open_collectors()) {
            start_server();
        }
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        close_listener(&suite.hostile_good);
        for (datagram_listener &counter : suite.load_counters) {
            close_listener(&counter);
        }
        if (suite.full_socket >= 0) {
            close(suite.full_socket);
        }
    }

    void SetUp() override {
        report_verdict(suite.verdict);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
    }
};

TEST_F(udf_faults_load, hostile_file_loads_and_its_good_lines_work) {
    sql_result result = query_single_value(suite.connection, "SELECT zt_logger('hostile','k','v')");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ("0", result.value);

    std::vector<std::string> got =
        take_datagrams(&suite.hostile_good, 4, std::chrono::milliseconds(5000));
    std::vector<std::string> expected;
    for (const char *app : {"g1", "g2", "g3", "g4"}) {
        expected.push_back(frame_prefix(app) + "CEF:0|Vantorel|Quorvane|X||hostile|0|k=v");
    }
    EXPECT_EQ(expected, got);
    EXPECT_TRUE(mariadb_server_running(suite.server));
}

TEST_F(udf_faults_load, many_connections_lose_nothing_and_leak_nothing) {
    const pid_t server = suite.server.server_pid;
    const size_t warm_up = size_t{CONNECTIONS} * WARM_UP_ROWS;
    const size_t full = size_t{CONNECTIONS} * ROWS_PER_CONNECTION;

    // The first run lets the server make its threads, caches and arenas.
    run_load(WARM_UP_ROWS);
    expect_every_datagram(warm_up, 0);
    const long rss_before = resident_kb(server);

    auto started = std::chrono::steady_clock::now();
    run_load(ROWS_PER_CONNECTION);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    expect_every_datagram(full, warm_up);
    const long rss_after = resident_kb(server);

    EXPECT_TRUE(mariadb_server_running(suite.server));
    sql_result alive = query_single_value(suite.connection, "SELECT 1");
    EXPECT_TRUE(alive.ok) << alive.error;
    ASSERT_GT(rss_before, 0);
    EXPECT_LT(rss_after - rss_before, RSS_GROWTH_LIMIT_KB);

    std::cout << "[ figures  ] load: " << CONNECTIONS << " connections x " << ROWS_PER_CONNECTION
              << " rows in " << seconds << " s; per good collector " << full
              << " datagrams sent, received";
    for (const datagram_listener &counter : suite.load_counters) {
        std::cout << " " << counter.datagrams - warm_up;
    }
    std::cout << "; closed port and never-reading collector on the same rows; server VmRSS "
              << rss_before << " kB before, " << rss_after << " kB after\n";
}

}  // namespace zt
