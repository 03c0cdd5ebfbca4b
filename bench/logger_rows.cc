// SPDX-License-Identifier: MIT
// zt_logger inside a real MariaDB server against the floor UDF: rows per
// second of one SELECT over a sequence, from 1 and from 8 connections at
// once, both functions sending to the same counting collector on 127.0.0.1.
// A third variant runs zt_logger while one more connection calls
// zt_logger_reload() over and over for as long as the rows run. The
// variants take turns, several rounds each, and the median counts.
//
//   bench_logger_rows ROWS ROUNDS
//
// The collector spins on its socket (see datagram_listener.h): a sleeping
// one makes every send wake it, a cost of the machine and not of either
// function that swamped the difference between them. So the floor is the
// fastest it can be, and zt_logger's own work shows fully.
//
// Prints "logger_rows CONNECTIONS FUNCTION ROWS_PER_SECOND" lines (FUNCTION
// zt_logger, zt_floor or zt_logger_reloading), "logger_ratio CONNECTIONS
// FUNCTION RATIO" for the two zt_logger variants (the median over rounds of
// their rows per second over the floor's in the same round: the rounds of a
// run move together as the machine's state changes, and a ratio within
// a round leaves that out), "reloads_per_second CONNECTIONS N" for the
// reloads during the third variant, then "datagram_bytes zt_logger N" and
// "datagram_bytes zt_floor N".
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "datagram_listener.h"
#include "mariadb_server.h"
#include "sql_client.h"

using test_support::close_listener;
using test_support::connect_over_socket;
using test_support::datagram_listener;
using test_support::execute_statement;
using test_support::listen_mode;
using test_support::listener_options;
using test_support::mariadb_server;
using test_support::mariadb_server_options;
using test_support::open_udp_listener;
using test_support::query_single_value;
using test_support::sql_result;
using test_support::start_mariadb_server;
using test_support::stop_mariadb_server;

namespace bench {

namespace {

constexpr int CONNECTION_COUNTS[] = {1, 8};
constexpr int ROW_CONNECTIONS = 8;

struct variant {
    const char *label;
    const char *function;
    bool reloading;  // one more connection reloads while the rows run
};

constexpr variant VARIANTS[] = {
    {"zt_logger", "zt_logger", false},
    {"zt_floor", "zt_floor", false},
    {"zt_logger_reloading", "zt_logger", true},
};
constexpr size_t VARIANT_COUNT = sizeof VARIANTS / sizeof VARIANTS[0];
constexpr size_t FLOOR_VARIANT = 1;

std::string row_query(const char *function, long rows) {
    return std::string("SELECT SUM(") + function +
           "('radius', 'user', CONCAT('u', seq), 'mac', '00:11:22:33:44:55', 'result', 'ok'))"
           " FROM seq_1_to_" +
           std::to_string(rows);
}

bool run_sql(MYSQL *connection, const std::string &sql) {
    const sql_result result = sql.rfind("CREATE", 0) == 0 ? execute_statement(connection, sql)
                                                          : query_single_value(connection, sql);
    if (!result.ok) {
        fprintf(stderr, "bench_logger_rows: %s: %s\n", sql.c_str(), result.error.c_str());
    }
    return result.ok;
}

// Calls zt_logger_reload() on `connection` until `stop` is set; counts them.
void reload_until(MYSQL *connection, const std::atomic<bool> &stop, long *reloads) {
    while (!stop.load()) {
        if (!run_sql(connection, "SELECT zt_logger_reload()")) {
            return;
        }
        (*reloads)++;
    }
}

struct timed_run {
    double rows_per_second;
    double reloads_per_second;
};

// All connections start their statement together; the span ends with the
// last one's answer. With a `reloader`, it reloads throughout the span.
timed_run rows_per_second(const std::vector<MYSQL *> &connections, MYSQL *reloader,
                          const std::string &query, long rows) {
    std::atomic<bool> rows_done{false};
    long reloads = 0;
    std::thread reloading;
    std::vector<std::thread> threads;
    threads.reserve(connections.size());
    const auto start = std::chrono::steady_clock::now();
    if (reloader != nullptr) {
        reloading = std::thread(reload_until, reloader, std::cref(rows_done), &reloads);
    }
    for (MYSQL *connection : connections) {
        threads.emplace_back([connection, &query] { run_sql(connection, query); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    rows_done = true;
    if (reloading.joinable()) {
        reloading.join();
    }
    return {static_cast<double>(rows) * static_cast<double>(connections.size()) / seconds.count(),
            static_cast<double>(reloads) / seconds.count()};
}

std::vector<double> round_ratios(const std::vector<double> &ours,
                                 const std::vector<double> &floor) {
    std::vector<double> ratios;
    for (size_t round = 0; round < ours.size() && round < floor.size(); ++round) {
        ratios.push_back(floor[round] > 0 ? ours[round] / floor[round] : 0);
    }
    return ratios;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The server finds both libraries in one plugin directory.
std::string plugin_dir_with_both(std::string *error) {
    char pattern[] = "/tmp/bench-plugins.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *error = "mkdtemp failed";
        return "";
    }
    namespace fs = std::filesystem;
    std::error_code failure;
    fs::copy_file(ZT_UDF_LIBRARY, fs::path(pattern) / "zt_udf.so", failure);
    if (!failure) {
        fs::copy_file(FLOOR_UDF_LIBRARY, fs::path(pattern) / "bench_floor_udf.so", failure);
    }
    if (failure) {
        *error = failure.message();
    }
    return pattern;
}

uint64_t wait_for_datagram(datagram_listener *sink, uint64_t before) {
    for (int tries = 0; tries < 200 && sink->datagrams.load() == before; ++tries) {
        usleep(10000);
    }
    return sink->last_size.load();
}

int run(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: bench_logger_rows ROWS ROUNDS\n", stderr);
        return 64;
    }
    const long rows = strtol(argv[1], nullptr, 10);
    const int rounds = static_cast<int>(strtol(argv[2], nullptr, 10));
    datagram_listener sink;
    listener_options counting;
    counting.mode = listen_mode::count;
    counting.receive_buffer_bytes = 8 << 20;
    counting.spinning = true;
    std::string error;
    if (!open_udp_listener(&sink, counting, &error)) {
        fprintf(stderr, "bench_logger_rows: collector: %s\n", error.c_str());
        return 1;
    }
    mariadb_server_options options;
    options.install_db_program = MARIADB_INSTALL_DB_PROGRAM;
    options.server_program = MARIADBD_PROGRAM;
    options.private_mounts_script = PRIVATE_MOUNTS_SCRIPT;
    options.plugin_dir = plugin_dir_with_both(&error);
    options.plugin_config =
        "type=syslog facility=local5 priority=info host_syslog=bench-db app_syslog=mariadb "
        "version_zt=1.0 host=127.0.0.1 port=" +
        std::to_string(sink.port) + " namespaces=radius\n";
    mariadb_server server;
    if (!error.empty() || !start_mariadb_server(options, &server, &error)) {
        fprintf(stderr, "bench_logger_rows: %s\n", error.c_str());
        std::filesystem::remove_all(options.plugin_dir);
        return 1;
    }
    int status = 1;
    std::vector<MYSQL *> connections;
    for (int i = 0; i < ROW_CONNECTIONS + 1; ++i) {
        MYSQL *connection = connect_over_socket(server.socket_path, &error);
        if (connection == nullptr) {
            fprintf(stderr, "bench_logger_rows: %s\n", error.c_str());
            break;
        }
        connections.push_back(connection);
    }
    MYSQL *first = connections.empty() ? nullptr : connections[0];
    MYSQL *reloader = connections.size() == ROW_CONNECTIONS + 1 ? connections.back() : nullptr;
    if (reloader != nullptr &&
        run_sql(first, "CREATE FUNCTION zt_logger RETURNS INTEGER SONAME 'zt_udf.so'") &&
        run_sql(first, "CREATE FUNCTION zt_logger_reload RETURNS INTEGER SONAME 'zt_udf.so'") &&
        run_sql(first,
                "CREATE FUNCTION zt_floor_target RETURNS INTEGER SONAME 'bench_floor_udf.so'") &&
        run_sql(first, "CREATE FUNCTION zt_floor RETURNS INTEGER SONAME 'bench_floor_udf.so'")) {
        // The floor sends what zt_logger sends for a row in the middle of
        // the sequence.
        const std::string middle_user = "u" + std::to_string(rows / 2 + 1);
        const uint64_t before = sink.datagrams.load();
        run_sql(first, "SELECT zt_logger('radius', 'user', '" + middle_user +
                           "', 'mac', '00:11:22:33:44:55', 'result', 'ok')");
        const uint64_t size = wait_for_datagram(&sink, before);
        run_sql(first, "SELECT zt_floor_target(" + std::to_string(sink.port) + ", " +
                           std::to_string(size) + ")");
        for (const variant &v : VARIANTS) {
            run_sql(first, row_query(v.function, 1000));  // warm-up
        }
        for (int count : CONNECTION_COUNTS) {
            const std::vector<MYSQL *> used(connections.begin(), connections.begin() + count);
            std::vector<double> results[VARIANT_COUNT];
            std::vector<double> reload_rates;
            for (int round = 0; round < rounds; ++round) {
                for (size_t v = 0; v < VARIANT_COUNT; ++v) {
                    const timed_run run =
                        rows_per_second(used, VARIANTS[v].reloading ? reloader : nullptr,
                                        row_query(VARIANTS[v].function, rows), rows);
                    results[v].push_back(run.rows_per_second);
                    if (VARIANTS[v].reloading) {
                        reload_rates.push_back(run.reloads_per_second);
                    }
                }
            }
            for (size_t v = 0; v < VARIANT_COUNT; ++v) {
                printf("logger_rows %d %s %.0f\n", count, VARIANTS[v].label, median(results[v]));
            }
            for (size_t v = 0; v < VARIANT_COUNT; ++v) {
                if (v != FLOOR_VARIANT) {
                    printf("logger_ratio %d %s %.3f\n", count, VARIANTS[v].label,
                           median(round_ratios(results[v], results[FLOOR_VARIANT])));
                }
            }
            printf("reloads_per_second %d %.0f\n", count, median(reload_rates));
        }
        printf("datagram_bytes zt_logger %llu\n", static_cast<unsigned long long>(size));
        printf("datagram_bytes zt_floor %llu\n", static_cast<unsigned long long>(size));
        status = 0;
    }
    for (MYSQL *connection : connections) {
        mysql_close(connection);
    }
    stop_mariadb_server(&server);
    close_listener(&sink);
    std::filesystem::remove_all(options.plugin_dir);
    return status;
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    return bench::run(argc, argv);
}
