// SPDX-License-Identifier: MIT
// The plug-in loaded by a real MariaDB server: every case runs SQL through
// the client library and checks the datagrams that arrive at UDP collectors
// on 127.0.0.1.
//
// The plug-in reads its configuration once per server process, so the suite
// starts one server with one configuration file that serves every case; the
// cases keep apart by namespace, and each one also checks that no other
// collector received anything.
#include <gtest/gtest.h>
#include <mysql.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <string_view>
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

enum listener_index : int {
    radius,
    multi,
    multi_other,
    unreachable_next,
    stamp,
    conc_first,
    conc_second,
    listener_count
};

// Destination lines that have no listener of their own.
constexpr int CLOSED_PORT = -1;      // nothing listens at the line's port
constexpr int UNKNOWN_SERVICE = -2;  // the port names no service: the line is dropped at load

struct destination_line {
    const char *app;         // app_syslog value: tells the lines apart inside a datagram
    int listener;            // a listener_index, CLOSED_PORT or UNKNOWN_SERVICE
    const char *extra_keys;  // before "namespaces=", which takes the rest of the line
    const char *namespaces;
};

constexpr destination_line DESTINATIONS[] = {
    {"a", radius, "", "radius"},
    {"m1", multi, "", "multi"},
    {"m2", multi_other, "", "multi"},
    {"m3", multi, "", "multi_acct,other"},
    {"u1", CLOSED_PORT, "", "unreachable"},
    {"u2", UNKNOWN_SERVICE, "", "unreachable"},
    {"u3", unreachable_next, "", "unreachable"},
    {"a", stamp, "timestamp=rfc3164 ", "stamp"},
    {"a", conc_first, "", "conc"},
    {"a", conc_second, "", "conc"},
};

constexpr const char *LISTENER_NAMES[listener_count] = {
    "radius", "multi", "multi_other", "unreachable_next", "stamp", "conc_first", "conc_second",
};

using listener_counts = std::array<size_t, listener_count>;
using received = std::array<std::vector<std::string>, listener_count>;

// Loopback delivers within the send, so these only bound a case that fails.
constexpr auto ARRIVAL_TIMEOUT = std::chrono::seconds(5);
constexpr auto BULK_ARRIVAL_TIMEOUT = std::chrono::seconds(60);
constexpr unsigned int ER_CANT_INITIALIZE_UDF = 1123;
constexpr size_t DATAGRAM_SIZE = 1024;

// The shared server, with its collectors.
struct suite_state : mariadb_suite {
    std::array<datagram_listener, listener_count> listeners;
    std::string pid;  // the server's process id as the frames carry it
};

suite_state suite;

std::string destination_port(const destination_line &line, uint16_t closed_port) {
    switch (line.listener) {
        case CLOSED_PORT:
            return std::to_string(closed_port);
        case UNKNOWN_SERVICE:
            return "zt-udf-test-no-such-service";
        default:
            return std::to_string(suite.listeners[line.listener].port);
    }
}

std::string configuration_text(uint16_t closed_port) {
    std::string text = "# written by udf_mariadb_tests\n";
    for (const destination_line &line : DESTINATIONS) {
        text += "type=syslog facility=local5 priority=info host_syslog=h app_syslog=";
        text += line.app;
        text += " version_zt=X host=127.0.0.1 port=" + destination_port(line, closed_port) + " ";
        text += line.extra_keys;
        text += "namespaces=";
        text += line.namespaces;
        text += "\n";
    }
    return text;
}

// One record per listed namespace: what an empty or NULL first argument,
// which matches every record, sends to each listener.
listener_counts records_per_listener() {
    listener_counts counts = {};
    for (const destination_line &line : DESTINATIONS) {
        if (line.listener < 0) {
            continue;
        }
        size_t entries = 1;
        for (const char *c = line.namespaces; *c != '\0'; c++) {
            entries += *c == ',' ? 1 : 0;
        }
        counts[line.listener] += entries;
    }
    return counts;
}

bool open_listeners() {
    for (datagram_listener &listener : suite.listeners) {
        if (!open_udp_listener(&listener, keep_all(), &suite.verdict.failure)) {
            return false;
        }
    }
    return true;
}

bool start_server() {
    std::string plugin = std::string(ZT_UDF_PLUGIN_DIR) + "/" + ZT_UDF_PLUGIN_FILE;
    if (access(plugin.c_str(), R_OK) != 0) {
        suite.verdict.failure = "the plug-in is not built: " + plugin;
        return false;
    }
    if (!start_mariadb_suite(built_plugin_server_options(configuration_text(free_udp_port())),
                             ZT_UDF_PLUGIN_FILE, {"zt_logger"}, &suite)) {
        return false;
    }
    suite.pid = std::to_string(suite.server.server_pid);
    return true;
}

sql_result run(const std::string &sql) {
    return query_single_value(suite.connection, sql);
}

void expect_zero(const sql_result &result) {
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.is_null);
    EXPECT_EQ(result.value, "0");
}

// Takes what every listener holds, waiting for the expected counts, and checks
// the counts exactly.
received take_all(const listener_counts &expected,
                  std::chrono::milliseconds timeout = ARRIVAL_TIMEOUT) {
    received got;
    for (int i = 0; i < listener_count; i++) {
        got[i] = take_datagrams(&suite.listeners[i], expected[i],
                                expected[i] == 0 ? std::chrono::milliseconds(0) : timeout);
        EXPECT_EQ(got[i].size(), expected[i]) << "datagrams at listener " << LISTENER_NAMES[i];
    }
    return got;
}

listener_counts only(listener_index listener, size_t count) {
    listener_counts counts = {};
    counts[listener] = count;
    return counts;
}

std::string frame_prefix(const std::string &app) {
    return "<174> h " + app + "[" + suite.pid + "]: ";
}

std::string cef_text(const std::string &name, const std::string &extension) {
    return "CEF:0|Vantorel|Quorvane|X||" + name + "|0|" + extension;
}

}  // namespace

struct udf_mariadb : ::testing::Test {
    static void SetUpTestSuite() {
        if (can_run_mariadb_suite(&suite) && open_listeners()) {
            start_server();
        }
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        for (datagram_listener &listener : suite.listeners) {
            close_listener(&listener);
        }
    }

    void SetUp() override {
        report_verdict(suite.verdict);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // What an earlier failed case left behind must not count here.
        for (datagram_listener &listener : suite.listeners) {
            take_datagrams(&listener, 0, std::chrono::milliseconds(0));
        }
    }
};

TEST_F(udf_mariadb, worked_example_arrives_byte_for_byte) {
    expect_zero(run("SELECT zt_logger('radius','user','alice','note','a=b|c\\\\d')"));

    received got = take_all(only(radius, 1));
    ASSERT_EQ(got[radius].size(), 1U);
    EXPECT_EQ(got[radius][0], "<174> h a[" + suite.pid +
                                  "]: CEF:0|Vantorel|Quorvane|X||radius|0|"
                                  "user=alice note=a\\=b|c\\\\d");
}

// init turns every argument into text, so numbers, dates and binary strings
// arrive as the server prints them; an SQL NULL is empty text. An event too
// long for one datagram is cut to the datagram's 1024 bytes.
TEST_F(udf_mariadb, arguments_arrive_as_their_text) {
    struct pair_case {
        const char *sql_pair;
        std::string extension;
    };
    const pair_case cases[] = {
        {"'count',42", "count=42"},
        {"'count',-7", "count=-7"},
        {"'count',4.50", "count=4.50"},
        {"'day',DATE'2024-01-05'", "day=2024-01-05"},
        {"'k',NULL", "k="},
        // A pair without a key is left out; a key keeps letters, digits,
        // "_" and ".", other bytes become "_".
        {"NULL,'v','k','v'", "k=v"},
        {"'first','1','x src','6.6.6.6'", "first=1 x_src=6.6.6.6"},
        {"'k',X'610062'", std::string("k=a\0b", 5)},
        {"'k',''", "k="},
        {"'k',REPEAT('x',2000)", "k=" + std::string(2000, 'x')},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.sql_pair);
        expect_zero(run(std::string("SELECT zt_logger('radius',") + c.sql_pair + ")"));
        received got = take_all(only(radius, 1));
        if (got[radius].size() == 1) {
            std::string whole = frame_prefix("a") + cef_text("radius", c.extension);
            EXPECT_EQ(got[radius][0], whole.substr(0, DATAGRAM_SIZE));
        }
    }
}

// An event too long for the datagram ends on its last whole unit that fits:
// never the first byte of an escape pair, never part of a UTF-8 character.
// One to four leading bytes shift the cut across every byte of the unit,
// whatever the length of the server's process id.
TEST_F(udf_mariadb, a_long_event_is_cut_between_whole_units) {
    struct unit_case {
        const char *sql_unit;
        std::string unit;  // what one repetition becomes in the event
    };
    const unit_case cases[] = {
        {"'\\\\'", "\\\\"},
        {"X'C3A9'", "\xc3\xa9"},
        {"X'E282AC'", "\xe2\x82\xac"},
        {"X'F09F9880'", "\xf0\x9f\x98\x80"},
    };
    for (const unit_case &c : cases) {
        for (size_t lead = 1; lead <= c.unit.size(); lead++) {
            SCOPED_TRACE(std::string(c.sql_unit) + " after " + std::to_string(lead) + " bytes");
            expect_zero(run("SELECT zt_logger('radius','k',CONCAT(REPEAT('x'," +
                            std::to_string(lead) + "),REPEAT(" + c.sql_unit + ",600)))"));
            received got = take_all(only(radius, 1));
            if (got[radius].size() == 1) {
                const std::string start =
                    frame_prefix("a") + cef_text("radius", "k=" + std::string(lead, 'x'));
                std::string expected = start;
                while (expected.size() + c.unit.size() <= DATAGRAM_SIZE) {
                    expected += c.unit;
                }
                EXPECT_EQ(got[radius][0], expected);
            }
        }
    }
}

// A record matches when its namespace begins with the first argument; the
// argument itself becomes the event's name.
TEST_F(udf_mariadb, first_argument_selects_destinations_by_prefix) {
    struct selection_case {
        const char *sql_first;
        const char *name;
        listener_counts expected;
    };
    listener_counts every_record = records_per_listener();
    listener_counts multi_expected = {};
    multi_expected[multi] = 2;  // "multi" and "multi_acct"
    multi_expected[multi_other] = 1;
    const selection_case cases[] = {
        {"'radius'", "radius", only(radius, 1)},
        {"'rad'", "rad", only(radius, 1)},
        {"'radius2'", "", {}},
        {"'RADIUS'", "", {}},
        {"'dhcp'", "", {}},
        {"'multi'", "multi", multi_expected},
        {"'multi_'", "multi_", only(multi, 1)},
        {"''", "", every_record},
        {"NULL", "", every_record},
    };
    for (const selection_case &c : cases) {
        SCOPED_TRACE(c.sql_first);
        expect_zero(run(std::string("SELECT zt_logger(") + c.sql_first + ",'k','v')"));
        received got = take_all(c.expected);
        for (const std::vector<std::string> &datagrams : got) {
            for (const std::string &datagram : datagrams) {
                EXPECT_TRUE(datagram.ends_with(cef_text(c.name, "k=v"))) << datagram;
            }
        }
    }
}

TEST_F(udf_mariadb, wrong_argument_counts_are_refused_by_init) {
    struct refusal_case {
        const char *call;
        const char *message;
    };
    const refusal_case cases[] = {
        {"zt_logger()", "LOGGER(): must have at least 3 args"},
        {"zt_logger('radius')", "LOGGER(): must have at least 3 args"},
        {"zt_logger('radius','k')", "LOGGER(): must have at least 3 args"},
        {"zt_logger('radius','k','v','x')", "LOGGER(): expects an odd number of arguements 4"},
        {"zt_logger('radius','a','1','b','2','c')",
         "LOGGER(): expects an odd number of arguements 6"},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.call);
        sql_result result = run(std::string("SELECT ") + c.call);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error_number, ER_CANT_INITIALIZE_UDF);
        EXPECT_EQ(result.error, std::string("Can't initialize function 'zt_logger'; ") + c.message);
    }
    take_all({});
}

// Lines m1 and m3 share one collector, so their arrival order there is the
// order of the walk; m3's "multi_acct" record matches too, its "other" not.
TEST_F(udf_mariadb, matching_records_are_served_in_file_order) {
    expect_zero(run("SELECT zt_logger('multi','k','v')"));

    listener_counts expected = {};
    expected[multi] = 2;
    expected[multi_other] = 1;
    received got = take_all(expected);
    std::string event = cef_text("multi", "k=v");
    EXPECT_EQ(got[multi],
              (std::vector<std::string>{frame_prefix("m1") + event, frame_prefix("m3") + event}));
    EXPECT_EQ(got[multi_other], (std::vector<std::string>{frame_prefix("m2") + event}));
}

// Line u1 sends to a port where nothing listens, so each of its sends is
// refused; line u2 names an unknown service and is dropped at load. Line u3,
// after both, must still get every row.
TEST_F(udf_mariadb, unreachable_destination_does_not_stop_later_ones) {
    sql_result result = run("SELECT SUM(zt_logger('unreachable','n',seq)) FROM seq_1_to_3");
    expect_zero(result);

    received got = take_all(only(unreachable_next, 3));
    std::vector<std::string> expected;
    for (const char *n : {"1", "2", "3"}) {
        expected.push_back(frame_prefix("u3") + cef_text("unreachable", std::string("n=") + n));
    }
    EXPECT_EQ(got[unreachable_next], expected);
}

// The function has side effects: the server must not fold a call with
// constant arguments into one evaluation per statement.
TEST_F(udf_mariadb, constant_arguments_send_one_datagram_per_row) {
    sql_result result =
        run("SELECT COUNT(*) FROM seq_1_to_5 WHERE zt_logger('radius','user','alice')=0");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, "5");

    received got = take_all(only(radius, 5));
    for (const std::string &datagram : got[radius]) {
        EXPECT_EQ(datagram, frame_prefix("a") + cef_text("radius", "user=alice"));
    }
}

namespace {

constexpr std::string_view MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Seconds between now and an RFC 3164 time stamp, which carries no year:
// the nearest of last year, this year and next year counts.
double seconds_from_now(const std::string &month, int day, int hour, int minute, int second) {
    time_t now = time(nullptr);
    tm today = {};
    localtime_r(&now, &today);
    double nearest = 1e12;
    for (int year_offset = -1; year_offset <= 1; year_offset++) {
        tm stamp = {};
        stamp.tm_year = today.tm_year + year_offset;
        stamp.tm_mon = static_cast<int>(MONTHS.find(month) / 3);
        stamp.tm_mday = day;
        stamp.tm_hour = hour;
        stamp.tm_min = minute;
        stamp.tm_sec = second;
        stamp.tm_isdst = -1;
        double distance = difftime(mktime(&stamp), now);
        nearest = std::fabs(distance) < std::fabs(nearest) ? distance : nearest;
    }
    return nearest;
}

}  // namespace

TEST_F(udf_mariadb, rfc3164_timestamp_is_local_time_of_sending) {
    expect_zero(run("SELECT zt_logger('stamp','k','v')"));

    received got = take_all(only(stamp, 1));
    ASSERT_EQ(got[stamp].size(), 1U);
    const std::regex frame(
        "<174>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "( [1-9]|[12][0-9]|3[01]) ([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) "
        "h a\\[" +
        suite.pid + "\\]: CEF:0\\|Vantorel\\|Quorvane\\|X\\|\\|stamp\\|0\\|k=v");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(got[stamp][0], parts, frame)) << got[stamp][0];
    double distance = seconds_from_now(parts[1], std::stoi(parts[2]), std::stoi(parts[3]),
                                       std::stoi(parts[4]), std::stoi(parts[5]));
    EXPECT_LE(std::fabs(distance), 120.0) << got[stamp][0];
}

namespace {

constexpr int CONNECTIONS = 8;
constexpr int ROWS_PER_CONNECTION = 5000;
constexpr size_t EVENTS_PER_DESTINATION = size_t{CONNECTIONS} * ROWS_PER_CONNECTION;

struct connection_run {
    std::string connect_error;
    sql_result result;
};

void log_many_rows(const std::string &socket_path, connection_run *outcome) {
    mysql_thread_init();
    MYSQL *connection = connect_over_socket(socket_path, &outcome->connect_error);
    if (connection != nullptr) {
        outcome->result = query_single_value(
            connection, "SELECT SUM(zt_logger('conc','user',CONCAT('u',seq))) FROM seq_1_to_" +
                            std::to_string(ROWS_PER_CONNECTION));
        mysql_close(connection);
    }
    mysql_thread_end();
}

// Every datagram must be whole and every row of every connection present.
void expect_each_row_once_per_connection(const std::vector<std::string> &datagrams) {
    std::string prefix = frame_prefix("a") + cef_text("conc", "user=u");
    std::vector<int> seen(ROWS_PER_CONNECTION + 1, 0);
    size_t malformed = 0;
    std::string example;
    for (const std::string &datagram : datagrams) {
        char *end = nullptr;
        long row =
            datagram.starts_with(prefix) ? strtol(datagram.c_str() + prefix.size(), &end, 10) : 0;
        if (row < 1 || row > ROWS_PER_CONNECTION || end != datagram.c_str() + datagram.size()) {
            malformed++;
            example = datagram;
            continue;
        }
        seen[row]++;
    }
    EXPECT_EQ(malformed, 0U) << "for example: " << example;
    int rows_not_seen_eight_times = 0;
    for (int row = 1; row <= ROWS_PER_CONNECTION; row++) {
        rows_not_seen_eight_times += seen[row] == CONNECTIONS ? 0 : 1;
    }
    EXPECT_EQ(rows_not_seen_eight_times, 0);
}

}  // namespace

TEST_F(udf_mariadb, concurrent_connections_lose_no_datagram) {
    std::array<connection_run, CONNECTIONS> runs;
    std::vector<std::thread> threads;
    threads.reserve(CONNECTIONS);
    for (connection_run &outcome : runs) {
        threads.emplace_back(log_many_rows, suite.server.socket_path, &outcome);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (const connection_run &outcome : runs) {
        ASSERT_TRUE(outcome.connect_error.empty()) << outcome.connect_error;
        expect_zero(outcome.result);
    }

    listener_counts expected = {};
    expected[conc_first] = EVENTS_PER_DESTINATION;
    expected[conc_second] = EVENTS_PER_DESTINATION;
    received got = take_all(expected, BULK_ARRIVAL_TIMEOUT);
    expect_each_row_once_per_connection(got[conc_first]);
    expect_each_row_once_per_connection(got[conc_second]);
}

}  // namespace zt
