// SPDX-License-Identifier: MIT
// zt_logger_reload() in a real MariaDB server: the file is edited while the
// server runs, and later rows follow the reloaded file. The heavy case runs
// 8 connections of rows while a ninth reloads 1,000 times between two
// versions of the file swapped by rename: every datagram must be whole,
// every row served wholly by one version, and the server must hold no more
// descriptors or memory afterwards than the table in use needs. The last
// case drops and creates both functions again and again while rows run:
// the server unloads the library each time, and its table must go with it.
//
// The cases share one server and run in order: the first one needs a server
// in which no statement has used zt_logger yet.
#include <dirent.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "datagram_listener.h"
#include "files.h"
#include "mariadb_suite.h"
#include "sql_client.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr int COLLECTORS = 3;
constexpr int FILLER_NAMESPACES = 300;
constexpr long long RECORDS_OF_A = 2 + FILLER_NAMESPACES;
constexpr long long RECORDS_OF_B = 3 + FILLER_NAMESPACES;
constexpr auto ARRIVAL_TIMEOUT = std::chrono::seconds(5);
constexpr auto BULK_ARRIVAL_TIMEOUT = std::chrono::seconds(60);
constexpr unsigned int ER_CANT_INITIALIZE_UDF = 1123;

constexpr int ROW_CONNECTIONS = 8;
constexpr int RELOADS = 1000;
constexpr int WARM_UP_RELOADS = 50;
constexpr int ROWS_PER_STATEMENT = 50;
// Keeps the datagrams of a run within what the collectors hold in memory.
constexpr auto PAUSE_BETWEEN_STATEMENTS = std::chrono::milliseconds(5);
// The table in use may change between the versions (one line more or less)
// and the server may open a file or two of its own; a socket left behind
// per reload would add a thousand.
constexpr int DESCRIPTOR_GROWTH_LIMIT = 4;
// Drop and create cycles, each of a file with this many lines of their own
// (a socket each) besides version A's.
constexpr int UNLOAD_CYCLES = 20;
constexpr int UNLOAD_LINES = 40;
constexpr int UNLOAD_ROW_CONNECTIONS = 4;
// What a statement gets while the function is dropped: that it does not
// exist, or, racing the DROP itself, that it cannot be loaded.
constexpr unsigned int ER_SP_DOES_NOT_EXIST = 1305;
constexpr unsigned int ER_CANT_FIND_UDF = 1122;
constexpr auto UNLOAD_TIMEOUT = std::chrono::seconds(10);
// Rows on the new table before the next drop.
constexpr auto ROWS_BETWEEN_DROPS = std::chrono::milliseconds(20);
// A table of version B holds about 70 kB of records; a thousand kept
// tables would add 70 MB.
constexpr long RSS_GROWTH_LIMIT_KB = 8L * 1024;
// The ASan runtime, preloaded into the server by the sanitizer stage, holds
// freed blocks in its quarantine (256 MB by default) instead of reusing
// them, and each quarantined byte also has its shadow byte per eight: the
// server grows by up to 288 MB without keeping anything.
constexpr long ASAN_QUARANTINE_KB = 256L * 1024 * 9 / 8;

// The shared server, with its collectors.
struct suite_state : mariadb_suite {
    std::array<datagram_listener, COLLECTORS> collectors;
    std::string configuration_file;  // the file as the test process reaches it
    std::string pid;
};

suite_state suite;

std::string destination(const char *app, int collector, const std::string &namespaces) {
    return std::string("type=syslog facility=local5 priority=info host_syslog=h app_syslog=") +
           app +
           " version_zt=X host=127.0.0.1 port=" + std::to_string(suite.collectors[collector].port) +
           " namespaces=" + namespaces + "\n";
}

std::string filler_namespaces() {
    std::string list = "filler0";
    for (int i = 1; i < FILLER_NAMESPACES; i++) {
        list += ",filler" + std::to_string(i);
    }
    return list;
}

// Version A sends each radius row to collectors 0 and 1, version B to all
// three; the app name tells them apart in every datagram. Both carry many
// records that no row matches, so that a table left behind shows.
std::string version_a() {
    return destination("A", 0, "radius") + destination("A", 2, filler_namespaces()) +
           destination("A", 1, "radius");
}

std::string version_b() {
    return destination("B", 2, "radius") + destination("B", 1, "radius") +
           destination("B", 0, filler_namespaces() + ",radius");
}

// Puts `text` in place whole: written beside the file, then renamed over it.
bool replace_configuration(const std::string &text) {
    const std::string temporary = suite.configuration_file + ".new";
    {
        std::ofstream out(temporary);
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    return rename(temporary.c_str(), suite.configuration_file.c_str()) == 0;
}

bool start_server() {
    for (datagram_listener &collector : suite.collectors) {
        if (!open_udp_listener(&collector, keep_all(), &suite.verdict.failure)) {
            return false;
        }
    }
    if (!start_mariadb_suite(built_plugin_server_options(version_a()), ZT_UDF_PLUGIN_FILE,
                             {"zt_logger", "zt_logger_reload"}, &suite)) {
        return false;
    }
    suite.pid = std::to_string(suite.server.server_pid);
    suite.configuration_file = suite.server.work_dir + "/usr_local/zt/var/conf/mariadb_zt_udf";
    return true;
}

sql_result run(const std::string &sql) {
    return query_single_value(suite.connection, sql);
}

std::string reload() {
    const sql_result result = run("SELECT zt_logger_reload()");
    return result.ok ? result.value : "error: " + result.error;
}

// The app names each collector got, in arrival order.
std::array<std::vector<std::string>, COLLECTORS> apps_received(size_t expected_at_first) {
    std::array<std::vector<std::string>, COLLECTORS> apps;
    for (int i = 0; i < COLLECTORS; i++) {
        const auto wait =
            i == 0 && expected_at_first > 0 ? ARRIVAL_TIMEOUT : std::chrono::milliseconds(0);
        for (const std::string &datagram :
             take_datagrams(&suite.collectors[i], i == 0 ? expected_at_first : 0, wait)) {
            const size_t start = std::string("<174> h ").size();
            apps[i].push_back(datagram.substr(start, datagram.find('[') - start));
        }
    }
    return apps;
}

using apps = std::array<std::vector<std::string>, COLLECTORS>;
const apps FROM_A = {{{"A"}, {"A"}, {}}};
const apps FROM_B = {{{"B"}, {"B"}, {"B"}}};

int open_descriptors(pid_t pid) {
    DIR *directory = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (directory == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent *entry = readdir(directory)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(directory);
    return count;
}

long rss_growth_limit_kb() {
    const char *preload = getenv("LD_PRELOAD");
    const bool asan = preload != nullptr && strstr(preload, "libasan") != nullptr;
    return RSS_GROWTH_LIMIT_KB + (asan ? ASAN_QUARANTINE_KB : 0);
}

}  // namespace

struct udf_reload : ::testing::Test {
    static void SetUpTestSuite() {
        if (can_run_mariadb_suite(&suite)) {
            start_server();
        }
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        for (datagram_listener &collector : suite.collectors) {
            close_listener(&collector);
        }
    }

    void SetUp() override {
        report_verdict(suite.verdict);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
    }
};

// Edits take effect at the reload, never at a statement; a file that cannot
// be read keeps the table in use, and so does one whose table would send
// nothing (empty, every line a typo, random bytes): the reload says why.
// The first reload, before any statement used zt_logger, is the first load.
TEST_F(udf_reload, later_rows_follow_each_reload) {
    struct step {
        const char *title;
        // "A", "B", "" (empty), "typos", "garbage", "-" (removed), "=" (left as it is)
        const char *file;
        const char *reloaded;
        const apps &row_goes_to;
    };
    const std::string records_of_a = std::to_string(RECORDS_OF_A);
    const std::string records_of_b = std::to_string(RECORDS_OF_B);
    const step steps[] = {
        {"first reload, before any statement", "=", records_of_a.c_str(), FROM_A},
        {"B in place, no reload: the statement's once-load changes nothing", "B", nullptr, FROM_A},
        {"reload B", "=", records_of_b.c_str(), FROM_B},
        {"file removed: reload fails, B stays", "-", "-2", FROM_B},
        {"empty file: refused, B stays", "", "-61", FROM_B},
        {"every line a typo: refused, B stays", "typos", "-61", FROM_B},
        {"random bytes: refused, B stays", "garbage", "-61", FROM_B},
        {"A again", "A", records_of_a.c_str(), FROM_A},
    };
    const std::string typos = std::string("type=syslog facility=local5 priority=error ") +
                              "host_syslog=h app_syslog=a version_zt=1 host=127.0.0.1 port=" +
                              std::to_string(suite.collectors[0].port) + " namespaces=radius\n";
    std::string garbage;
    for (int byte = 0; byte < 256; byte++) {
        garbage += static_cast<char>(byte == '\n' ? 'x' : byte);
    }
    for (const step &s : steps) {
        SCOPED_TRACE(s.title);
        const std::string file = s.file;
        if (file == "A" || file == "B" || file.empty() || file == "typos" || file == "garbage") {
            ASSERT_TRUE(replace_configuration(file == "A"       ? version_a()
                                              : file == "B"     ? version_b()
                                              : file == "typos" ? typos
                                              : file.empty()    ? ""
                                                                : garbage));
        } else if (file == "-") {
            ASSERT_EQ(0, unlink(suite.configuration_file.c_str()));
        }
        if (s.reloaded != nullptr) {
            EXPECT_EQ(s.reloaded, reload());
        }
        const sql_result row = run("SELECT zt_logger('radius','k','v')");
        ASSERT_TRUE(row.ok) << row.error;
        EXPECT_EQ("0", row.value);
        EXPECT_EQ(s.row_goes_to, apps_received(s.row_goes_to[0].size()));
    }
}

TEST_F(udf_reload, arguments_are_refused) {
    for (const char *call : {"zt_logger_reload(1)", "zt_logger_reload('a','b')"}) {
        SCOPED_TRACE(call);
        const sql_result result = run(std::string("SELECT ") + call);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(ER_CANT_INITIALIZE_UDF, result.error_number);
        EXPECT_TRUE(result.error.starts_with(
            "Can't initialize function 'zt_logger_reload'; zt_logger_reload(): takes no arguments"))
            << result.error;
    }
}

namespace {

struct connection_run {
    std::string error;
    int statements = 0;
};

// Statements of rows until the reloads are done; each row names its
// connection, statement and sequence number.
void send_rows(int connection_index, const std::atomic<bool> &reloads_done, connection_run *run) {
    mysql_thread_init();
    MYSQL *connection = connect_over_socket(suite.server.socket_path, &run->error);
    while (connection != nullptr && !reloads_done.load()) {
        const sql_result result = query_single_value(
            connection, "SELECT SUM(zt_logger('radius','c'," + std::to_string(connection_index) +
                            ",'s'," + std::to_string(run->statements) +
                            ",'n',seq)) FROM seq_1_to_" + std::to_string(ROWS_PER_STATEMENT));
        if (!result.ok || result.value != "0") {
            run->error = result.ok ? "SUM was " + result.value : result.error;
            break;
        }
        run->statements++;
        std::this_thread::sleep_for(PAUSE_BETWEEN_STATEMENTS);
    }
    if (connection != nullptr) {
        mysql_close(connection);
    }
    mysql_thread_end();
}

// Reloads `count` times, swapping the file between the versions before
// each; returns the reloads that did not answer with a version's count.
int swap_and_reload(int count) {
    int wrong = 0;
    for (int i = 0; i < count; i++) {
        const bool to_b = i % 2 == 0;
        if (!replace_configuration(to_b ? version_b() : version_a())) {
            wrong++;
            continue;
        }
        wrong += reload() == std::to_string(to_b ? RECORDS_OF_B : RECORDS_OF_A) ? 0 : 1;
    }
    return wrong;
}

struct run_outcome {
    size_t rows = 0;
    size_t rows_of_a = 0;
    size_t rows_of_b = 0;
    size_t inconsistent = 0;  // a row served by both versions, or not wholly by one
    size_t malformed = 0;
};

// 8 connections of rows while this thread reloads `reloads` times.
run_outcome rows_during_reloads(int reloads, int *failed_reloads) {
    std::atomic<bool> reloads_done{false};
    std::vector<connection_run> runs(ROW_CONNECTIONS);
    std::vector<std::thread> threads;
    threads.reserve(ROW_CONNECTIONS);
    for (int i = 0; i < ROW_CONNECTIONS; i++) {
        threads.emplace_back(send_rows, i, std::cref(reloads_done), &runs[i]);
    }
    *failed_reloads = swap_and_reload(reloads);
    reloads_done = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    run_outcome outcome;
    for (const connection_run &run : runs) {
        EXPECT_TRUE(run.error.empty()) << run.error;
        outcome.rows += size_t{ROWS_PER_STATEMENT} * static_cast<size_t>(run.statements);
    }

    // Every row reaches collectors 0 and 1 from either version.
    std::map<std::tuple<int, int, int>, std::pair<std::set<int>, std::set<int>>> rows;
    const std::string tail = "]: CEF:0|Vantorel|Quorvane|X||radius|0|c=";
    for (int i = 0; i < COLLECTORS; i++) {
        for (const std::string &datagram :
             take_datagrams(&suite.collectors[i], i < 2 ? outcome.rows : 0, BULK_ARRIVAL_TIMEOUT)) {
            const char version = datagram.size() > 8 ? datagram[8] : '?';
            const std::string head = "<174> h " + std::string(1, version) + "[" + suite.pid + tail;
            int c = -1;
            int s = -1;
            int n = -1;
            char rest = 0;
            // Three numbers and nothing after them, or the datagram is malformed.
            if ((version != 'A' && version != 'B') || datagram.compare(0, head.size(), head) != 0 ||
                sscanf(  // NOLINT(cert-err34-c): the count of fields tells a malformed datagram
                    datagram.c_str() + head.size(), "%d s=%d n=%d%c", &c, &s, &n, &rest) != 3) {
                outcome.malformed++;
                continue;
            }
            auto &served = rows[{c, s, n}];
            (version == 'A' ? served.first : served.second).insert(i);
        }
    }
    const std::set<int> all_of_a = {0, 1};
    const std::set<int> all_of_b = {0, 1, 2};
    for (const auto &[row, served] : rows) {
        if (served.first == all_of_a && served.second.empty()) {
            outcome.rows_of_a++;
        } else if (served.second == all_of_b && served.first.empty()) {
            outcome.rows_of_b++;
        } else {
            outcome.inconsistent++;
        }
    }
    EXPECT_EQ(outcome.rows, rows.size()) << "rows missing altogether";
    return outcome;
}

}  // namespace

TEST_F(udf_reload, a_thousand_reloads_under_rows_lose_nothing_and_keep_nothing) {
    const pid_t server = suite.server.server_pid;
    int failed_reloads = 0;
    // The server makes its threads, caches and arenas in a first run.
    const run_outcome warm_up = rows_during_reloads(WARM_UP_RELOADS, &failed_reloads);
    EXPECT_EQ(0, failed_reloads);
    EXPECT_EQ(0U, warm_up.inconsistent + warm_up.malformed);
    const int descriptors_before = open_descriptors(server);
    const long rss_before = resident_kb(server);

    const auto started = std::chrono::steady_clock::now();
    const run_outcome outcome = rows_during_reloads(RELOADS, &failed_reloads);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int descriptors_after = open_descriptors(server);
    const long rss_after = resident_kb(server);

    EXPECT_TRUE(mariadb_server_running(suite.server));
    EXPECT_EQ(0, failed_reloads);
    EXPECT_EQ(0U, outcome.malformed);
    EXPECT_EQ(0U, outcome.inconsistent) << "rows that mixed versions or lost a datagram";
    EXPECT_GT(outcome.rows_of_a, 0U);
    EXPECT_GT(outcome.rows_of_b, 0U);
    ASSERT_GT(descriptors_before, 0);
    ASSERT_GT(rss_before, 0);
    EXPECT_LE(descriptors_after, descriptors_before + DESCRIPTOR_GROWTH_LIMIT);
    EXPECT_LT(rss_after - rss_before, rss_growth_limit_kb());
    std::cout << "[ figures  ] " << RELOADS << " reloads in " << seconds << " s during "
              << outcome.rows << " rows from " << ROW_CONNECTIONS
              << " connections: " << outcome.rows_of_a << " rows on version A, "
              << outcome.rows_of_b << " on version B, " << outcome.inconsistent << " mixed, "
              << outcome.malformed << " malformed; server descriptors " << descriptors_before
              << " before, " << descriptors_after << " after; VmRSS " << rss_before
              << " kB before, " << rss_after << " kB after\n";
}

namespace {

// Whether the server process has zt_udf.so mapped.
bool library_mapped(pid_t pid) {
    const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    return maps.find(std::string("/") + ZT_UDF_PLUGIN_FILE) != std::string::npos;
}

bool wait_until_unmapped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + UNLOAD_TIMEOUT;
    while (library_mapped(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct unload_rows {
    int statements = 0;
    int while_dropped = 0;  // refused because the function did not exist
    std::string error;      // any other failure
};

// Statements of rows until `stop`, through the drops and creates.
void rows_through_drops(const std::atomic<bool> &stop, unload_rows *rows) {
    mysql_thread_init();
    MYSQL *connection = connect_over_socket(suite.server.socket_path, &rows->error);
    while (connection != nullptr && !stop.load()) {
        const sql_result result = query_single_value(
            connection, "SELECT SUM(zt_logger('radius','k',seq)) FROM seq_1_to_20");
        if (result.ok && result.value == "0") {
            rows->statements++;
        } else if (!result.ok && (result.error_number == ER_SP_DOES_NOT_EXIST ||
                                  result.error_number == ER_CANT_FIND_UDF)) {
            rows->while_dropped++;
        } else {
            rows->error = result.ok ? "SUM was " + result.value
                                    : std::to_string(result.error_number) + " " + result.error;
            break;
        }
        std::this_thread::sleep_for(PAUSE_BETWEEN_STATEMENTS);
    }
    if (connection != nullptr) {
        mysql_close(connection);
    }
    mysql_thread_end();
}

// Drops both functions, waits until the server has unloaded the library,
// creates them again and loads the file. "" or what went wrong.
std::string drop_unload_create() {
    for (const char *function : {"zt_logger", "zt_logger_reload"}) {
        const sql_result dropped =
            execute_statement(suite.connection, std::string("DROP FUNCTION ") + function);
        if (!dropped.ok) {
            return dropped.error;
        }
    }
    if (!wait_until_unmapped(suite.server.server_pid)) {
        return "zt_udf.so still mapped after both functions were dropped";
    }
    std::string failure;
    for (const char *function : {"zt_logger", "zt_logger_reload"}) {
        if (!create_integer_function(suite.connection, function, ZT_UDF_PLUGIN_FILE, &failure)) {
            return failure;
        }
    }
    const std::string records = std::to_string(RECORDS_OF_A + UNLOAD_LINES);
    const std::string reloaded = reload();
    std::this_thread::sleep_for(ROWS_BETWEEN_DROPS);
    return reloaded == records ? "" : "reload gave " + reloaded + ", not " + records;
}

}  // namespace

// DROP FUNCTION of both functions unloads zt_udf.so once no statement uses
// it; the sockets and memory of its table must go with it. Rows keep
// running on other connections through every cycle.
TEST_F(udf_reload, dropping_both_functions_releases_the_table_with_the_library) {
    std::string lines = version_a();
    for (int i = 0; i < UNLOAD_LINES; i++) {
        lines += destination("U", 2, "unload" + std::to_string(i));
    }
    ASSERT_TRUE(replace_configuration(lines));
    ASSERT_EQ(std::to_string(RECORDS_OF_A + UNLOAD_LINES), reload());

    std::atomic<bool> stop{false};
    std::vector<unload_rows> rows(UNLOAD_ROW_CONNECTIONS);
    std::vector<std::thread> threads;
    threads.reserve(rows.size());
    for (unload_rows &one : rows) {
        threads.emplace_back(rows_through_drops, std::cref(stop), &one);
    }
    const pid_t server = suite.server.server_pid;
    // The server sets up what it keeps for loading libraries in a first one.
    EXPECT_EQ("", drop_unload_create());
    const int descriptors_before = open_descriptors(server);
    const long rss_before = resident_kb(server);
    int cycles = 0;
    for (; cycles < UNLOAD_CYCLES; cycles++) {
        const std::string failure = drop_unload_create();
        if (!failure.empty()) {
            ADD_FAILURE() << "cycle " << cycles << ": " << failure;
            break;
        }
    }
    const int descriptors_after = open_descriptors(server);
    const long rss_after = resident_kb(server);
    stop = true;
    for (std::thread &thread : threads) {
        thread.join();
    }
    int statements = 0;
    int while_dropped = 0;
    for (const unload_rows &one : rows) {
        EXPECT_EQ("", one.error);
        statements += one.statements;
        while_dropped += one.while_dropped;
    }
    for (datagram_listener &collector : suite.collectors) {
        take_datagrams(&collector, 0, std::chrono::milliseconds(0));
    }

    EXPECT_TRUE(mariadb_server_running(suite.server));
    EXPECT_GT(statements, 0);
    ASSERT_GT(descriptors_before, 0);
    // A table left behind per cycle would hold 40 sockets and more.
    EXPECT_LE(descriptors_after, descriptors_before + DESCRIPTOR_GROWTH_LIMIT);
    EXPECT_LT(rss_after - rss_before, rss_growth_limit_kb());
    std::cout << "[ figures  ] " << cycles << " drop, unload and create cycles of a "
              << UNLOAD_LINES + RECORDS_OF_A << "-record table during " << statements
              << " statements of rows (" << while_dropped
              << " refused while dropped); server descriptors " << descriptors_before << " before, "
              << descriptors_after << " after; VmRSS " << rss_before << " kB before, " << rss_after
              << " kB after\n";
}

}  // namespace zt
