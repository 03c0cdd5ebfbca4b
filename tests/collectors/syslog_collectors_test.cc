// SPDX-License-Identifier: MIT
// zt_logger's events as real syslog collectors read them: a throwaway
// MariaDB server sends each event to rsyslog, to syslog-ng and to a plain
// UDP listener on 127.0.0.1. The listener shows what was sent; each
// collector writes what it parsed (host, program, pid, message) as one JSON
// record per line, and the records must equal what was sent.
//
// rsyslog also runs its CEF parser (mmnormalize with liblognorm's cef field
// type) over the events of one line, to show that a cut event still parses
// to the values sent.
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cef_reader.h"
#include "child_process.h"
#include "datagram_listener.h"
#include "files.h"
#include "mariadb_suite.h"
#include "ports.h"
#include "sql_client.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr size_t DATAGRAM_SIZE = 1024;
constexpr auto ARRIVAL_TIMEOUT = std::chrono::seconds(5);
constexpr auto START_TIMEOUT = std::chrono::seconds(20);
constexpr auto PROBE_INTERVAL = std::chrono::milliseconds(200);

// The frame's fields as every line below sets them.
const std::string HOST = "dbhost";
const std::string APP = "mariadb";               // events checked field by field
const std::string CEF_APP = "cefreader";         // events read by rsyslog's CEF parser
const std::string PLAIN_APP = "plainframe";      // events without a time stamp
const std::string VERSION_ZT = "1.0|b\\c";       // header escaping: "1.0\|b\\c"
constexpr size_t RFC3164_TIMESTAMP_LENGTH = 15;  // "Mmm dd hh:mm:ss"

// A record that one collector wrote: one JSON object per line in its file.
struct record_stream {
    std::string path;
    size_t seen = 0;  // lines already taken
};

struct collector {
    child_process process;
    uint16_t port = 0;
    record_stream events;  // events of APP
    record_stream other;   // everything else: probes and the plain frames
};

// The shared server, with the collectors in front of it.
struct suite_state : mariadb_suite {
    std::string work_dir;
    datagram_listener sent;  // receives exactly what the collectors receive
    collector rsyslog;
    collector syslog_ng;
    record_stream cef;  // rsyslog's CEF parser's view of CEF_APP's events
    std::string pid;
};

suite_state suite;

// ---------------------------------------------------------------- rsyslog

// Fills each {name} of `text` with its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>> &values) {
    for (const auto &[name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

// Events of {app} are recorded field by field, those of {cef_app} go through
// the CEF parser (its rule starts with the space that opens the message), and
// the rest (probes, plain frames) are recorded into a file of their own.
constexpr const char *RSYSLOG_CONFIG = R"(
global(workDirectory="{dir}" net.enableDNS="off" maxMessageSize="8k")
module(load="imudp")
module(load="mmnormalize")
input(type="imudp" address="127.0.0.1" port="{port}" ruleset="events")
template(name="record" type="list" option.jsonf="on") {
  property(outname="host" name="hostname" format="jsonf")
  property(outname="program" name="programname" format="jsonf")
  property(outname="pid" name="procid" format="jsonf")
  property(outname="msg" name="msg" format="jsonf")
  property(outname="raw" name="rawmsg" format="jsonf")
}
template(name="parsed" type="string" string="%$!all-json%\n")
ruleset(name="events") {
  if $programname == "{app}" then {
    action(type="omfile" file="{events}" template="record")
  } else if $programname == "{cef_app}" then {
    action(type="mmnormalize" rule=["rule=: %cef:cef%"])
    action(type="omfile" file="{cef}" template="parsed")
  } else {
    action(type="omfile" file="{other}" template="record")
  }
}
)";

std::string rsyslog_config(const std::string &dir) {
    return filled(RSYSLOG_CONFIG, {{"dir", dir},
                                   {"port", std::to_string(suite.rsyslog.port)},
                                   {"app", APP},
                                   {"cef_app", CEF_APP},
                                   {"events", suite.rsyslog.events.path},
                                   {"cef", suite.cef.path},
                                   {"other", suite.rsyslog.other.path}});
}

bool start_rsyslog() {
    const std::string dir = suite.work_dir + "/rsyslog";
    std::filesystem::create_directory(dir);
    suite.rsyslog.events.path = dir + "/events.json";
    suite.rsyslog.other.path = dir + "/other.json";
    suite.cef.path = dir + "/cef.json";
    const std::string config = dir + "/rsyslog.conf";
    if (!write_file(config, rsyslog_config(dir))) {
        suite.verdict.failure = "cannot write " + config;
        return false;
    }
    return start_child({RSYSLOGD_PROGRAM, "-n", "-f", config, "-i", dir + "/rsyslogd.pid"}, {},
                       dir + "/rsyslogd.log", &suite.rsyslog.process, &suite.verdict.failure);
}

// -------------------------------------------------------------- syslog-ng

// The unpacked package's module folder, usr/lib/syslog-ng/MAJOR.MINOR.
std::string syslog_ng_module_dir() {
    std::error_code error;
    const std::filesystem::path lib = std::string(SYSLOG_NG_ROOT) + "/usr/lib/syslog-ng";
    for (const auto &entry : std::filesystem::directory_iterator(lib, error)) {
        if (std::filesystem::exists(entry.path() / "libafsocket.so")) {
            return entry.path();
        }
    }
    return "";
}

// syslog-ng keeps the host name the frame carries and resolves nothing;
// events of {app} and the rest are recorded into files of their own.
constexpr const char *SYSLOG_NG_CONFIG = R"(@version: {version}
options { keep-hostname(yes); use-dns(no); use-fqdn(no); chain-hostnames(no); stats-freq(0); };
source s_udp { network(ip("127.0.0.1") port({port}) transport("udp")); };
filter f_events { program("^{app}$"); };
template t_record { template("$(format-json host=${HOST} program=${PROGRAM} pid=${PID} msg=${MSG})\n"); };
destination d_events { file("{events}" template(t_record)); };
destination d_other { file("{other}" template(t_record)); };
log { source(s_udp); filter(f_events); destination(d_events); flags(final); };
log { source(s_udp); destination(d_other); };
)";

std::string syslog_ng_config(const std::string &version) {
    return filled(SYSLOG_NG_CONFIG, {{"version", version},
                                     {"port", std::to_string(suite.syslog_ng.port)},
                                     {"app", APP},
                                     {"events", suite.syslog_ng.events.path},
                                     {"other", suite.syslog_ng.other.path}});
}

bool start_syslog_ng() {
    const std::string root = SYSLOG_NG_ROOT;
    const std::string program = root + "/usr/sbin/syslog-ng";
    const std::string module_dir = syslog_ng_module_dir();
    if (access(program.c_str(), X_OK) != 0 || module_dir.empty()) {
        cannot_run_here(&suite.verdict,
                        "syslog-ng is not unpacked under " + root +
                            " (scripts/install-packages unpacks Debian's syslog-ng-core there)");
        return false;
    }
    const std::string dir = suite.work_dir + "/syslog-ng";
    std::filesystem::create_directory(dir);
    suite.syslog_ng.events.path = dir + "/events.json";
    suite.syslog_ng.other.path = dir + "/other.json";
    const std::string config = dir + "/syslog-ng.conf";
    const std::string version = std::filesystem::path(module_dir).filename();
    if (!write_file(config, syslog_ng_config(version))) {
        suite.verdict.failure = "cannot write " + config;
        return false;
    }
    return start_child(
        {program, "--foreground", "--stderr", "--no-caps", "--cfgfile=" + config,
         "--module-path=" + module_dir, "--control=" + dir + "/syslog-ng.ctl",
         "--persist-file=" + dir + "/syslog-ng.persist", "--pidfile=" + dir + "/syslog-ng.pid"},
        {"LD_LIBRARY_PATH=" + root + "/usr/lib/syslog-ng"}, dir + "/syslog-ng.log",
        &suite.syslog_ng.process, &suite.verdict.failure);
}

// --------------------------------------------------------------- set-up

// A collector is ready once a probe sent to its port comes out in its file.
bool wait_until_ready(collector *c, const char *name) {
    int probe_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(c->port);
    const std::string probe = "<14>Jan  1 00:00:00 probe probe[1]: ready";
    auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline && child_running(c->process)) {
        sendto(probe_socket, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr *>(&address),
               sizeof address);
        ready = !wait_for_lines(c->other.path, 1, PROBE_INTERVAL).empty();
    }
    close(probe_socket);
    if (!ready) {
        suite.verdict.failure = std::string(name) + " did not record a probe in time:\n" +
                                read_file(c->process.log_path);
    }
    return ready;
}

std::string destination_line(const std::string &app, uint16_t port, bool rfc3164,
                             const std::string &ns) {
    return "type=syslog facility=local5 priority=info host_syslog=" + HOST + " app_syslog=" + app +
           " version_zt=" + VERSION_ZT + " host=127.0.0.1 port=" + std::to_string(port) +
           (rfc3164 ? " timestamp=rfc3164" : "") + " namespaces=" + ns + "\n";
}

std::string plugin_config() {
    return destination_line(APP, suite.sent.port, true, "collect") +
           destination_line(APP, suite.rsyslog.port, true, "collect") +
           destination_line(APP, suite.syslog_ng.port, true, "collect") +
           destination_line(CEF_APP, suite.sent.port, true, "cefcut") +
           destination_line(CEF_APP, suite.rsyslog.port, true, "cefcut") +
           destination_line(PLAIN_APP, suite.rsyslog.port, false, "plain") +
           destination_line(PLAIN_APP, suite.syslog_ng.port, false, "plain");
}

bool start_mariadb() {
    if (!start_mariadb_suite(built_plugin_server_options(plugin_config()), ZT_UDF_PLUGIN_FILE,
                             {"zt_logger"}, &suite)) {
        return false;
    }
    suite.pid = std::to_string(suite.server.server_pid);
    return true;
}

void set_up_suite() {
    if (!can_run_mariadb_suite(&suite)) {
        return;
    }
    if (access(RSYSLOGD_PROGRAM, X_OK) != 0) {
        cannot_run_here(&suite.verdict,
                        std::string("rsyslog is not installed (") + RSYSLOGD_PROGRAM + ")");
        return;
    }
    suite.work_dir = make_temp_dir("zt-udf-collectors");
    if (suite.work_dir.empty() ||
        !open_udp_listener(&suite.sent, keep_all(), &suite.verdict.failure)) {
        suite.verdict.failure += " (cannot set up the work folder or the listener)";
        return;
    }
    suite.rsyslog.port = free_udp_port();
    suite.syslog_ng.port = free_udp_port();
    if (!start_rsyslog() || !start_syslog_ng() || !wait_until_ready(&suite.rsyslog, "rsyslogd") ||
        !wait_until_ready(&suite.syslog_ng, "syslog-ng")) {
        return;
    }
    start_mariadb();
}

// ------------------------------------------------------------- reading

struct record {
    bool parsed = false;
    std::string line;  // as the collector wrote it, for messages
    std::string host, program, pid, msg;
};

std::string json_text(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "(missing)";
}

record parse_record(const std::string &line) {
    record r;
    r.line = line;
    cJSON *object = cJSON_Parse(line.c_str());
    if (object != nullptr) {
        r.parsed = true;
        r.host = json_text(object, "host");
        r.program = json_text(object, "program");
        r.pid = json_text(object, "pid");
        r.msg = json_text(object, "msg");
        cJSON_Delete(object);
    }
    return r;
}

// The next line the collector writes into `stream`; "" when none comes.
std::string next_line(record_stream *stream) {
    std::vector<std::string> lines =
        wait_for_lines(stream->path, stream->seen + 1, ARRIVAL_TIMEOUT);
    if (lines.size() <= stream->seen) {
        return "";
    }
    return lines[stream->seen++];
}

// Every line written into `stream` so far, from the first on.
std::vector<std::string> all_lines(const record_stream &stream) {
    return wait_for_lines(stream.path, 0, std::chrono::milliseconds(0));
}

// ------------------------------------------------------------ expectations

using pairs = zt::testing::cef_pairs;

// The header the test lines give every event named `name`: the version's
// bar and backslash escaped.
std::string cef_header_text(const std::string &name) {
    return "CEF:0|Vantorel|Quorvane|1.0\\|b\\\\c||" + name + "|0|";
}

// The message part of the datagram that carries the event behind a prefix
// of `prefix_length` bytes: whole, or cut after its last whole pair or
// inside a value, after the value's first unit.
std::string sent_message(const std::string &name, const pairs &extension, size_t prefix_length) {
    return zt::testing::cut_within(zt::testing::event_cut_points(cef_header_text(name), extension),
                                   DATAGRAM_SIZE - prefix_length);
}

size_t frame_prefix_length(const std::string &app) {
    // "<174>" stamp " " host " " app "[" pid "]: "
    return 5 + RFC3164_TIMESTAMP_LENGTH + 1 + HOST.size() + 1 + app.size() + 1 + suite.pid.size() +
           3;
}

// Splits a datagram sent with an RFC 3164 stamp into its tag and message.
bool split_sent(const std::string &datagram, const std::string &app, std::string *message) {
    const std::string tag = " " + HOST + " " + app + "[" + suite.pid + "]: ";
    const size_t tag_at = 5 + RFC3164_TIMESTAMP_LENGTH;
    if (datagram.size() < tag_at + tag.size() || datagram.compare(0, 5, "<174>") != 0 ||
        datagram.compare(tag_at, tag.size(), tag) != 0) {
        return false;
    }
    *message = datagram.substr(tag_at + tag.size());
    return true;
}

std::string printable(const std::string &text) {
    std::string out;
    for (unsigned char byte : text) {
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace

class syslog_collectors : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        set_up_suite();
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        stop_child(&suite.rsyslog.process);
        stop_child(&suite.syslog_ng.process);
        close_listener(&suite.sent);
        remove_dir_tree(suite.work_dir);
    }

  protected:
    void SetUp() override {
        report_verdict(suite.verdict);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        take_datagrams(&suite.sent, 0, std::chrono::milliseconds(0));
    }

    // Runs one zt_logger call and hands back the one datagram it sent.
    static std::string log_event(const std::string &sql_arguments) {
        sql_result result =
            query_single_value(suite.connection, "SELECT zt_logger(" + sql_arguments + ")");
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.value, "0");
        std::vector<std::string> datagrams =
            take_datagrams(&suite.sent, 1, std::chrono::milliseconds(ARRIVAL_TIMEOUT));
        EXPECT_EQ(datagrams.size(), 1U);
        return datagrams.empty() ? "" : datagrams[0];
    }
};

namespace {

struct event_case {
    const char *what;
    const char *sql_pairs;  // zt_logger's arguments behind the namespace
    pairs extension;        // the pairs the event carries: keys as written, raw values
};

const std::string E_ACUTE = "\xC3\xA9";

std::string repeated(const std::string &unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) {
        text += unit;
    }
    return text;
}

// The cut cases come in pairs one byte apart, so that whatever the length of
// the process id, one of each pair would end inside a unit if cut byte-wise.
std::vector<event_case> event_cases() {
    return {
        {"plain", "'user','alice','src','10.0.0.1'", {{"user", "alice"}, {"src", "10.0.0.1"}}},
        {"escaped_bytes",
         "'note','a=b|c\\\\d','lines',CONCAT('l1',CHAR(10),'l2',CHAR(13),'x')",
         {{"note", "a=b|c\\d"}, {"lines", "l1\nl2\rx"}}},
        // Bytes a key cannot hold become "_"; a pair without a key is left out.
        {"key_bytes", "'k=\\\\','v','x src','6.6.6.6'", {{"k__", "v"}, {"x_src", "6.6.6.6"}}},
        {"utf8",
         "'name',X'5A6FC3AB20E697A5E69CAC20F09F8E89'",
         {{"name", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89"}}},
        {"empty_value", "'k','','next','v'", {{"k", ""}, {"next", "v"}}},
        {"null_value_last", "'next','v','k',NULL", {{"next", "v"}, {"k", ""}}},
        {"null_key", "NULL,'v','k','v'", {{"k", "v"}}},
        {"cut_plain", "'k',REPEAT('x',2000)", {{"k", std::string(2000, 'x')}}},
        {"cut_backslashes",
         "'k',CONCAT('x',REPEAT('\\\\',600))",
         {{"k", "x" + std::string(600, '\\')}}},
        {"cut_backslashes_shifted",
         "'k',CONCAT('xy',REPEAT('\\\\',600))",
         {{"k", "xy" + std::string(600, '\\')}}},
        {"cut_two_byte_utf8", "'k',REPEAT(X'C3A9',600)", {{"k", repeated(E_ACUTE, 600)}}},
        {"cut_two_byte_utf8_shifted",
         "'k',CONCAT('x',REPEAT(X'C3A9',600))",
         {{"k", "x" + repeated(E_ACUTE, 600)}}},
    };
}

void expect_record_matches(const char *collector_name, const std::string &line,
                           const std::string &message_sent, bool keeps_leading_space) {
    SCOPED_TRACE(collector_name);
    record got = parse_record(line);
    ASSERT_TRUE(got.parsed) << "no record, or not JSON: " << printable(line);
    EXPECT_EQ(got.host, HOST);
    EXPECT_EQ(got.program, APP);
    EXPECT_EQ(got.pid, suite.pid);
    // RFC 3164 counts the space behind the tag's colon as part of the
    // message; rsyslog keeps it in its msg property, syslog-ng drops it.
    EXPECT_EQ(got.msg, keeps_leading_space ? " " + message_sent : message_sent);
}

}  // namespace

// What rsyslog and syslog-ng record equals what was sent; what was sent is
// the event, cut (when it does not fit) behind its last whole unit.
TEST_F(syslog_collectors, host_program_pid_and_message_arrive_as_sent) {
    for (const event_case &c : event_cases()) {
        SCOPED_TRACE(c.what);
        std::string datagram = log_event("'collect'," + std::string(c.sql_pairs));
        std::string message;
        EXPECT_TRUE(split_sent(datagram, APP, &message)) << printable(datagram);
        std::string expected = sent_message("collect", c.extension, frame_prefix_length(APP));
        EXPECT_EQ(printable(message), printable(expected));
        EXPECT_LE(datagram.size(), DATAGRAM_SIZE);
        expect_record_matches("rsyslog", next_line(&suite.rsyslog.events), message, true);
        expect_record_matches("syslog-ng", next_line(&suite.syslog_ng.events), message, false);
    }
}

namespace {

// Undoes the extension escaping of one value.
std::string unescaped(const std::string &value) {
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The value of the last pair of a message that `sent_message` cut.
std::string last_value(const std::string &message) {
    size_t equals = message.rfind("k=");
    return equals == std::string::npos ? "" : message.substr(equals + 2);
}

}  // namespace

// liblognorm's CEF parser reads a cut event's last value up to the end of the
// message: it must come out as the whole units that were sent, with no half
// escape pair and no lone UTF-8 lead byte.
TEST_F(syslog_collectors, rsyslog_cef_parser_reads_cut_values_whole) {
    for (const event_case &c : event_cases()) {
        if (std::string(c.what).rfind("cut_", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(c.what);
        // liblognorm 2.0.6 drops the first byte of the first extension key
        // when the header's last "|" is not followed by a space, which the
        // format does not ask for: the pair under test comes second.
        pairs extension = {{"first", "1"}};
        extension.insert(extension.end(), c.extension.begin(), c.extension.end());
        std::string datagram = log_event("'cefcut','first','1'," + std::string(c.sql_pairs));
        std::string message;
        EXPECT_TRUE(split_sent(datagram, CEF_APP, &message)) << printable(datagram);
        std::string expected = sent_message("cefcut", extension, frame_prefix_length(CEF_APP));
        EXPECT_EQ(printable(message), printable(expected));

        std::string line = next_line(&suite.cef);
        cJSON *parsed = cJSON_Parse(line.c_str());
        ASSERT_NE(parsed, nullptr) << "not JSON: " << printable(line);
        const cJSON *cef = cJSON_GetObjectItemCaseSensitive(parsed, "cef");
        const cJSON *extensions = cJSON_GetObjectItemCaseSensitive(cef, "Extensions");
        EXPECT_EQ(json_text(cef, "Name"), "cefcut") << printable(line);
        EXPECT_EQ(json_text(cef, "DeviceVersion"), VERSION_ZT);
        EXPECT_EQ(printable(json_text(extensions, "k")), printable(unescaped(last_value(expected))))
            << printable(line);
        cJSON_Delete(parsed);
    }
}

// An event cut while the datagram's end moves over the pairs behind a
// filler: inside values, on the spaces, inside keys, on the "=" and right
// after it. liblognorm's CEF parser must take every one of them (it
// rejects an event that ends right after "=") and read the pairs that were
// sent, the last one whole or a non-empty beginning of its value.
TEST_F(syslog_collectors, rsyslog_cef_parser_reads_a_cut_event_as_sent) {
    const std::string tail_sql = "'user','alice','admin','true'";
    const pairs tail = {{"user", "alice"}, {"admin", "true"}};
    const std::string tail_text = " user=alice admin=true";
    const std::string start = cef_header_text("cefcut") + "first=1 f=";
    const size_t message_room = DATAGRAM_SIZE - frame_prefix_length(CEF_APP);
    // How much of the tail fits: nothing, the space, part of "user", all of
    // it, its "=", part of "alice", all of it, the space, part of "admin",
    // its "=", part of "true".
    for (const size_t tail_room : {0, 1, 3, 5, 6, 7, 11, 12, 15, 18, 20}) {
        SCOPED_TRACE(printable(tail_text.substr(0, tail_room)) + " of the tail fits");
        const size_t filler = message_room - start.size() - tail_room;
        pairs sent = {{"first", "1"}, {"f", std::string(filler, 'f')}};
        sent.insert(sent.end(), tail.begin(), tail.end());
        std::string datagram = log_event("'cefcut','first','1','f',REPEAT('f'," +
                                         std::to_string(filler) + ")," + tail_sql);
        std::string message;
        EXPECT_TRUE(split_sent(datagram, CEF_APP, &message)) << printable(datagram);
        EXPECT_EQ(printable(message),
                  printable(sent_message("cefcut", sent, frame_prefix_length(CEF_APP))));
        const zt::testing::parsed_cef expected = zt::testing::parse_cef(message);
        ASSERT_TRUE(expected.ok) << expected.error;
        EXPECT_EQ(zt::testing::compare_with_sent(expected.extension, sent), "");

        std::string line = next_line(&suite.cef);
        cJSON *parsed = cJSON_Parse(line.c_str());
        ASSERT_NE(parsed, nullptr) << "not JSON: " << printable(line);
        const cJSON *extensions = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(parsed, "cef"), "Extensions");
        EXPECT_TRUE(cJSON_IsObject(extensions)) << "rejected: " << printable(line);
        // liblognorm 2.0.6 drops the first byte of the first key (see
        // above): the pairs after it must be the ones sent.
        pairs read;
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, extensions) {
            read.emplace_back(item->string, cJSON_IsString(item) ? item->valuestring : "?");
        }
        ASSERT_EQ(read.size(), expected.extension.size()) << printable(line);
        for (size_t i = 1; i < read.size(); i++) {
            EXPECT_EQ(read[i], expected.extension[i]) << printable(line);
        }
        cJSON_Delete(parsed);
    }
}

namespace {

// The record of the one event of the "plain" namespace, once it is written.
std::string the_plain_event(const record_stream &stream) {
    auto deadline = std::chrono::steady_clock::now() + ARRIVAL_TIMEOUT;
    do {
        for (const std::string &line : all_lines(stream)) {
            if (line.find("|plain|0|k=v") != std::string::npos) {
                return line;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return "(nothing recorded)";
}

}  // namespace

// Without a time stamp, "<174> dbhost plainframe[PID]: ..." is not an RFC 3164
// header that collectors read: this records what each makes of it, for the
// operators' documentation, and asserts nothing about the fields.
TEST_F(syslog_collectors, default_frame_as_collectors_read_it) {
    sql_result result = query_single_value(suite.connection, "SELECT zt_logger('plain','k','v')");
    ASSERT_TRUE(result.ok) << result.error;
    struct reading {
        const char *name;
        const record_stream *stream;
    };
    for (const reading &r :
         {reading{"rsyslog", &suite.rsyslog.other}, reading{"syslog-ng", &suite.syslog_ng.other}}) {
        std::string found = the_plain_event(*r.stream);
        std::cout << "default frame as " << r.name << " records it: " << found << "\n";
        RecordProperty(std::string(r.name) + "_default_frame", found);
    }
}

}  // namespace zt
