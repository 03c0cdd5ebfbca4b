// SPDX-License-Identifier: MIT
// zt_logger as a busy database server calls it: 16 connection threads run
// rows through the exported entry points of zt_udf.so at once, over a
// configuration with several destinations on 127.0.0.1, while other threads
// keep running init (the first ones race the once-load of the table). Then
// rows run while other threads keep swapping the file between two versions
// and calling zt_logger_reload, and another reads zt_logger_status(): each
// version has a collector whose name never resolves, so every table starts
// a background resolver that each reload stops, and the status reads the
// counters the rows write and the collectors the resolver writes. Built
// with ThreadSanitizer, whose first report ends the process; the datagrams
// are counted and read back, so a lost, garbled or mixed event fails as
// well.
//
// The plug-in reads its fixed configuration path under /usr/local, so its
// main (test_support_private_main) runs the test in a private mount
// namespace (tests/support/private-mounts) with a directory of its own
// mounted there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datagram_listener.h"
#include "ports.h"
#include "private_usr_local.h"
#include "udf_abi.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr int ROW_THREADS = 16;
constexpr int INIT_THREADS = 4;
constexpr int ROWS_PER_THREAD = 400;
constexpr int INIT_ROUNDS = 200;
constexpr auto RECEIVE_TIMEOUT = std::chrono::seconds(60);

using init_function = my_bool (*)(UDF_INIT *, UDF_ARGS *, char *);
using row_function = long long (*)(UDF_INIT *, UDF_ARGS *, char *, char *);
using deinit_function = void (*)(UDF_INIT *);

using status_function = char *(*)(UDF_INIT *, UDF_ARGS *, char *, unsigned long *, char *, char *);

struct entry_points {
    init_function init;
    row_function row;
    deinit_function deinit;
    init_function reload_init;
    row_function reload;
    deinit_function reload_deinit;
    init_function status_init;
    status_function status;
    deinit_function status_deinit;
};

constexpr const char *CONFIGURATION_FILE = "/usr/local/zt/var/conf/mariadb_zt_udf";

// One call's arguments as the server hands them over: counted texts.
struct call_arguments {
    std::vector<std::string> texts;
    std::vector<char *> pointers;
    std::vector<unsigned long> lengths;
    std::vector<Item_result> types;
    std::vector<char> maybe_null;
    UDF_ARGS args{};
};

void make_call(std::vector<std::string> texts, call_arguments *call) {
    call->texts = std::move(texts);
    for (std::string &text : call->texts) {
        call->pointers.push_back(text.data());
        call->lengths.push_back(text.size());
    }
    call->types.assign(call->texts.size(), STRING_RESULT);
    call->maybe_null.assign(call->texts.size(), 0);
    call->args.arg_count = static_cast<unsigned int>(call->texts.size());
    call->args.arg_type = call->types.data();
    call->args.args = call->pointers.data();
    call->args.lengths = call->lengths.data();
    call->args.maybe_null = call->maybe_null.data();
}

std::string destination_line(uint16_t port, const char *namespaces, const char *app = "a",
                             const char *host = "127.0.0.1") {
    return std::string("type=syslog facility=local5 priority=info host_syslog=h app_syslog=") +
           app + " version_zt=1 host=" + host + " port=" + std::to_string(port) +
           " namespaces=" + namespaces + "\n";
}

// Its first label is longer than DNS allows: the resolver refuses it at
// once, without a query, and its collector waits for good.
constexpr const char *NEVER_RESOLVES =
    "x123456789x123456789x123456789x123456789x123456789x123456789xxxx.invalid";

// One connection thread: init, its rows, deinit. Returns the failed calls.
int run_rows(const entry_points &udf, int thread, std::barrier<> *start,
             int rows = ROWS_PER_THREAD) {
    start->arrive_and_wait();
    int failures = 0;
    call_arguments call;
    make_call({"radius", "thread", std::to_string(thread), "row", ""}, &call);
    UDF_INIT initid{};
    char message[MYSQL_ERRMSG_SIZE] = "";
    if (udf.init(&initid, &call.args, message) != 0) {
        return 1;
    }
    for (int row = 0; row < rows; row++) {
        call.texts[4] = std::to_string(row);
        call.pointers[4] = call.texts[4].data();
        call.lengths[4] = call.texts[4].size();
        char is_null = 1;
        char error = 1;
        if (udf.row(&initid, &call.args, &is_null, &error) != 0 || is_null != 0 || error != 0) {
            failures++;
        }
    }
    udf.deinit(&initid);
    return failures;
}

// Statements starting while the rows run: accepted and refused inits.
int run_inits(const entry_points &udf, std::barrier<> *start) {
    start->arrive_and_wait();
    int failures = 0;
    call_arguments good;
    make_call({"dhcp", "k", "v"}, &good);
    call_arguments even;
    make_call({"radius", "k"}, &even);
    for (int round = 0; round < INIT_ROUNDS; round++) {
        UDF_INIT initid{};
        char message[MYSQL_ERRMSG_SIZE] = "";
        if (udf.init(&initid, &good.args, message) != 0) {
            failures++;
        } else {
            udf.deinit(&initid);
        }
        if (udf.init(&initid, &even.args, message) == 0) {
            failures++;
        }
    }
    return failures;
}

// The (thread, row) pairs of the events, read from the frame's tail
// "thread=T row=N"; every datagram must carry the full expected head.
std::set<std::pair<int, int>> rows_of(const std::vector<std::string> &datagrams,
                                      const std::string &head, int *malformed) {
    std::set<std::pair<int, int>> rows;
    for (const std::string &datagram : datagrams) {
        const std::string tail = datagram.substr(std::min(head.size(), datagram.size()));
        const size_t row_at = tail.find(" row=");
        if (datagram.compare(0, head.size(), head) != 0 || tail.rfind("thread=", 0) != 0 ||
            row_at == std::string::npos) {
            (*malformed)++;
            continue;
        }
        rows.emplace(std::stoi(tail.substr(7, row_at - 7)), std::stoi(tail.substr(row_at + 5)));
    }
    return rows;
}

// The plug-in as the server loads it; the library stays loaded, as in the
// server, and every test of this program shares it.
bool load_plugin(entry_points *udf) {
    void *library = dlopen(ZT_UDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return false;
    }
    const auto find = [library](const char *name) { return dlsym(library, name); };
    udf->init = reinterpret_cast<init_function>(find("zt_logger_init"));
    udf->row = reinterpret_cast<row_function>(find("zt_logger"));
    udf->deinit = reinterpret_cast<deinit_function>(find("zt_logger_deinit"));
    udf->reload_init = reinterpret_cast<init_function>(find("zt_logger_reload_init"));
    udf->reload = reinterpret_cast<row_function>(find("zt_logger_reload"));
    udf->reload_deinit = reinterpret_cast<deinit_function>(find("zt_logger_reload_deinit"));
    udf->status_init = reinterpret_cast<init_function>(find("zt_logger_status_init"));
    udf->status = reinterpret_cast<status_function>(find("zt_logger_status"));
    udf->status_deinit = reinterpret_cast<deinit_function>(find("zt_logger_status_deinit"));
    return udf->init != nullptr && udf->row != nullptr && udf->deinit != nullptr &&
           udf->reload_init != nullptr && udf->reload != nullptr && udf->reload_deinit != nullptr &&
           udf->status_init != nullptr && udf->status != nullptr && udf->status_deinit != nullptr;
}

TEST(zt_logger_threads, rows_and_inits_race_over_a_loaded_table) {
    expect_private_usr_local();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }

    datagram_listener collectors[3];
    std::string error;
    for (datagram_listener &collector : collectors) {
        ASSERT_TRUE(open_udp_listener(&collector, keep_all(), &error)) << error;
    }
    // Each collector gets one event per row; the dhcp-only line and the
    // closed port must not disturb them.
    std::filesystem::create_directories("/usr/local/zt/var/conf");
    std::ofstream(CONFIGURATION_FILE)
        << "# three collectors for radius, one for dhcp, one that is not there\n"
        << destination_line(collectors[0].port, "radius")
        << destination_line(collectors[1].port, "dhcp,radius")
        << destination_line(collectors[2].port, "radius-accounting")
        << destination_line(collectors[0].port, "dhcp")
        << destination_line(free_udp_port(), "radius");

    entry_points udf{};
    ASSERT_TRUE(load_plugin(&udf));

    std::barrier<> start(ROW_THREADS + INIT_THREADS);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(ROW_THREADS + INIT_THREADS);
    for (int thread = 0; thread < ROW_THREADS; thread++) {
        threads.emplace_back([&, thread] { failures += run_rows(udf, thread, &start); });
    }
    for (int thread = 0; thread < INIT_THREADS; thread++) {
        threads.emplace_back([&] { failures += run_inits(udf, &start); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());

    const std::string head =
        "<174> h a[" + std::to_string(getpid()) + "]: CEF:0|Vantorel|Quorvane|1||radius|0|";
    const size_t expected = static_cast<size_t>(ROW_THREADS) * ROWS_PER_THREAD;
    for (datagram_listener &collector : collectors) {
        const std::vector<std::string> datagrams =
            take_datagrams(&collector, expected, RECEIVE_TIMEOUT);
        int malformed = 0;
        const std::set<std::pair<int, int>> rows = rows_of(datagrams, head, &malformed);
        EXPECT_EQ(expected, datagrams.size()) << "collector on port " << collector.port;
        EXPECT_EQ(0, malformed);
        EXPECT_EQ(expected, rows.size()) << "some rows came twice and others never";
        close_listener(&collector);
    }
}

constexpr int RELOAD_ROW_THREADS = 8;
constexpr int RELOAD_THREADS = 2;
constexpr int RELOAD_ROWS_PER_THREAD = 1500;
constexpr int RELOAD_COLLECTORS = 3;

// Two versions of the file, told apart by app name in every datagram. A
// sends each radius row to collectors 0 and 1, B to 0, 1 and 2; both carry
// records that no row matches. A row that mixed them, or walked a table
// half built or half freed, sends another set.
std::string version_a(const datagram_listener (&collectors)[RELOAD_COLLECTORS]) {
    return destination_line(collectors[0].port, "radius", "A") +
           destination_line(collectors[2].port, "dhcp,other,more", "A") +
           destination_line(514, "radius", "A", NEVER_RESOLVES) +
           destination_line(collectors[1].port, "radius", "A");
}

std::string version_b(const datagram_listener (&collectors)[RELOAD_COLLECTORS]) {
    return destination_line(collectors[2].port, "radius,dhcp", "B") +
           destination_line(514, "radius", "B", NEVER_RESOLVES) +
           destination_line(collectors[1].port, "radius", "B") +
           destination_line(collectors[0].port, "radius", "B");
}

constexpr long long RECORDS_OF_A = 6;
constexpr long long RECORDS_OF_B = 5;

// Puts `text` in place whole: written beside the file, then renamed over it.
bool replace_configuration(const std::string &text, int writer) {
    const std::string temporary = std::string(CONFIGURATION_FILE) + ".new" + std::to_string(writer);
    std::ofstream(temporary) << text;
    return rename(temporary.c_str(), CONFIGURATION_FILE) == 0;
}

// One reloading connection: swaps the file and reloads until the rows are
// done. A reload reads whichever version is in place at that moment.
int run_reloads(const entry_points &udf, const std::string (&versions)[2], int writer,
                const std::atomic<bool> &rows_done, std::atomic<int> *reloads) {
    int failures = 0;
    call_arguments none;
    make_call({}, &none);
    UDF_INIT initid{};
    char message[MYSQL_ERRMSG_SIZE] = "";
    if (udf.reload_init(&initid, &none.args, message) != 0) {
        return 1;
    }
    for (int round = 0; !rows_done.load(); round++) {
        if (!replace_configuration(versions[round % 2], writer)) {
            failures++;
        }
        char is_null = 1;
        char error = 1;
        const long long records = udf.reload(&initid, &none.args, &is_null, &error);
        if ((records != RECORDS_OF_A && records != RECORDS_OF_B) || is_null != 0 || error != 0) {
            failures++;
        }
        (*reloads)++;
    }
    udf.reload_deinit(&initid);
    return failures;
}

// A monitoring connection: the status, again and again, until the rows are
// done. Every text must be a whole document; those of the reloaded tables
// tell of the waiting collector.
int run_status(const entry_points &udf, const std::atomic<bool> &rows_done, std::atomic<int> *reads,
               std::atomic<int> *waiting_seen) {
    int failures = 0;
    call_arguments none;
    make_call({}, &none);
    UDF_INIT initid{};
    char message[MYSQL_ERRMSG_SIZE] = "";
    if (udf.status_init(&initid, &none.args, message) != 0) {
        return 1;
    }
    while (!rows_done.load()) {
        char result[255];
        unsigned long length = 0;
        char is_null = 1;
        char error = 1;
        const char *status = udf.status(&initid, &none.args, result, &length, &is_null, &error);
        const std::string text = status != nullptr ? std::string(status, length) : "";
        if (!text.starts_with("{\"loaded_at\": \"") || !text.ends_with("]}") ||
            text.find(", \"lines\": [{\"line\": ") == std::string::npos) {
            failures++;
        }
        (*reads)++;
        *waiting_seen += text.find("\"state\": \"waiting\"") != std::string::npos ? 1 : 0;
    }
    udf.status_deinit(&initid);
    return failures;
}

struct row_tally {
    std::set<int> from_a;  // collectors that got the row from version A
    std::set<int> from_b;
};

// Files each datagram under its (thread, row); every one must be a whole
// event of version A or B.
void tally_rows(const std::vector<std::string> &datagrams, int collector,
                std::map<std::pair<int, int>, row_tally> *rows, int *malformed) {
    const std::string pid = std::to_string(getpid());
    for (const std::string &datagram : datagrams) {
        const char version = datagram.size() > 8 ? datagram[8] : '?';
        const std::string head = "<174> h " + std::string(1, version) + "[" + pid +
                                 "]: CEF:0|Vantorel|Quorvane|1||radius|0|thread=";
        int thread = -1;
        int row = -1;
        char rest = 0;
        // Two numbers and nothing after them, or the datagram is malformed.
        const bool parsed =
            (version == 'A' || version == 'B') && datagram.compare(0, head.size(), head) == 0 &&
            sscanf(  // NOLINT(cert-err34-c): the count of fields tells a malformed datagram
                datagram.c_str() + head.size(), "%d row=%d%c", &thread, &row, &rest) == 2;
        if (!parsed) {
            (*malformed)++;
            continue;
        }
        row_tally &tally = (*rows)[{thread, row}];
        (version == 'A' ? tally.from_a : tally.from_b).insert(collector);
    }
}

TEST(zt_logger_threads, rows_finish_on_one_table_while_others_reload) {
    expect_private_usr_local();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    datagram_listener collectors[RELOAD_COLLECTORS];
    std::string error;
    for (datagram_listener &collector : collectors) {
        ASSERT_TRUE(open_udp_listener(&collector, keep_all(), &error)) << error;
    }
    const std::string versions[2] = {version_a(collectors), version_b(collectors)};
    std::filesystem::create_directories("/usr/local/zt/var/conf");
    ASSERT_TRUE(replace_configuration(versions[0], 0));
    entry_points udf{};
    ASSERT_TRUE(load_plugin(&udf));

    std::barrier<> start(RELOAD_ROW_THREADS);
    std::atomic<bool> rows_done{false};
    std::atomic<int> reloads{0};
    std::atomic<int> status_reads{0};
    std::atomic<int> waiting_seen{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> reloaders;
    reloaders.reserve(RELOAD_THREADS + 1);
    for (int writer = 0; writer < RELOAD_THREADS; writer++) {
        reloaders.emplace_back(
            [&, writer] { failures += run_reloads(udf, versions, writer, rows_done, &reloads); });
    }
    reloaders.emplace_back(
        [&] { failures += run_status(udf, rows_done, &status_reads, &waiting_seen); });
    std::vector<std::thread> rows;
    rows.reserve(RELOAD_ROW_THREADS);
    for (int thread = 0; thread < RELOAD_ROW_THREADS; thread++) {
        rows.emplace_back(
            [&, thread] { failures += run_rows(udf, thread, &start, RELOAD_ROWS_PER_THREAD); });
    }
    for (std::thread &thread : rows) {
        thread.join();
    }
    rows_done = true;
    for (std::thread &thread : reloaders) {
        thread.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_GT(waiting_seen.load(), 0);

    std::map<std::pair<int, int>, row_tally> tallies;
    int malformed = 0;
    const size_t rows_sent = size_t{RELOAD_ROW_THREADS} * RELOAD_ROWS_PER_THREAD;
    for (int i = 0; i < RELOAD_COLLECTORS; i++) {
        // Collectors 0 and 1 get every row from either version; the
        // marker behind the expected count brings in whatever else came.
        const std::vector<std::string> datagrams =
            take_datagrams(&collectors[i], i < 2 ? rows_sent : 0, RECEIVE_TIMEOUT);
        tally_rows(datagrams, i, &tallies, &malformed);
        close_listener(&collectors[i]);
    }
    EXPECT_EQ(0, malformed);
    EXPECT_EQ(rows_sent, tallies.size()) << "rows missing altogether";
    const std::set<int> all_of_a = {0, 1};
    const std::set<int> all_of_b = {0, 1, 2};
    size_t rows_of_a = 0;
    size_t rows_of_b = 0;
    size_t inconsistent = 0;
    for (const auto &[row, tally] : tallies) {
        if (tally.from_a == all_of_a && tally.from_b.empty()) {
            rows_of_a++;
        } else if (tally.from_b == all_of_b && tally.from_a.empty()) {
            rows_of_b++;
        } else {
            inconsistent++;
        }
    }
    EXPECT_EQ(0U, inconsistent) << "rows that mixed tables or lost a datagram";
    // The swaps happened while the rows ran: both versions served rows.
    EXPECT_GT(rows_of_a, 0U);
    EXPECT_GT(rows_of_b, 0U);
    std::cout << "[ figures  ] " << reloads.load() << " reloads and " << status_reads.load()
              << " status reads during " << rows_sent << " rows: " << rows_of_a
              << " rows on version A, " << rows_of_b << " on version B, none mixed\n";
}

}  // namespace

}  // namespace zt
