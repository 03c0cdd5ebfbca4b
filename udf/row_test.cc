// SPDX-License-Identifier: MIT
#include "row.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cef.h"
#include "destination_table.h"
#include "header_records.h"
#include "syslog_frame.h"
#include "table_in_use.h"
#include "table_loads.h"
#include "udf_helpers.h"
#include "zt_logger.h"

namespace zt {
namespace {

using namespace std::string_literals;
using testing::temporary_file;
using testing::udp_listener;
using call = testing::sql_call;

// One case for namespace_matches. The argument is a std::string so that it can hold a zero byte in
// its middle, and since a string cannot be null, a separate flag stands for SQL NULL.
struct match_case {
    const char *record_namespace;
    std::string argument;
    bool argument_is_null;
    bool matches;
};

// GoogleTest finds this by the type's namespace and prints a failing parameter with it, so it has
// to stay beside match_case.
std::ostream &operator<<(std::ostream &out, const match_case &c) {
    return out << '"' << c.record_namespace << "\" vs "
               << (c.argument_is_null ? "NULL" : '"' + testing::printable(c.argument) + '"');
}

class namespace_match : public ::testing::TestWithParam<match_case> {};

TEST_P(namespace_match, matches_when_the_namespace_begins_with_the_argument) {
    const match_case &c = GetParam();
    const char *argument = c.argument_is_null ? nullptr : c.argument.data();
    // A NULL argument comes with a length that means nothing.
    const size_t length = c.argument_is_null ? 42 : c.argument.size();
    EXPECT_EQ(namespace_matches(c.record_namespace, argument, length), c.matches);
}

INSTANTIATE_TEST_SUITE_P(cases, namespace_match,
                         ::testing::Values(match_case{"radius", "radius", false, true},
                                           match_case{"radius", "rad", false, true},
                                           match_case{"radius_acct", "radius", false, true},
                                           match_case{"radius", "radius2", false, false},
                                           match_case{"radius", "dhcp", false, false},
                                           match_case{"radius", "", false, true},
                                           match_case{"", "", false, true},
                                           match_case{"radius", "", true, true},
                                           match_case{"", "", true, true},
                                           match_case{"", "x", false, false},
                                           match_case{"Radius", "radius", false, false},
                                           // A zero byte in the argument where the namespace ends:
                                           // both hold zero, so the comparison ends as a match.
                                           match_case{"radius", "radius\0xyz"s, false, true},
                                           match_case{"rad", "radius\0"s, false, false}));

// The datagram made in one pass is the one that formatting the CEF text
// into its own buffer and then framing it gives: for events that fit and
// events cut inside escape pairs and characters, behind heads of every
// length up to one that fills the datagram alone, timed and untimed.
TEST(format_event_datagram, same_bytes_as_formatting_then_framing) {
    // The lengths put the end of the datagram in different pieces of the head. Untimed, "<174> "
    // and 1017 bytes of host make 1023, so the next space fills the 1024 bytes and the app name
    // gets no room. A host of 990 leaves a few bytes for the message, and one of 1100 is itself
    // cut.
    const std::vector<std::string> hosts = {"db1", std::string(990, 'h'), std::string(1017, 'h'),
                                            std::string(1100, 'h')};
    const std::vector<std::string> timestamps = {"", "Dec 18 03:04:05"};
    // Each event is the namespace followed by keys and values in turn. The 600 backslashes double
    // to 1200 bytes when escaped, more than a datagram holds, and the 1000 plain bytes of the
    // third event push its characters and escapes close to the cut.
    std::vector<std::vector<std::string>> events = {
        {"radius", "user", "alice", "note", "a=b|c\\d"},
        {"radius", "k", std::string(600, '\\')},
        {"radius", "k", std::string(1000, 'v') + "\xf0\x9f\x98\x80\xc3\xa9\\="},
    };
    // Every unit case, repeated 200 times, becomes the value of one more event. "a=z" gives 600
    // raw bytes and 800 escaped ones, which fit behind the short host and are cut behind the long
    // ones.
    for (const testing::unit_case &c : testing::unit_cases()) {
        std::vector<std::string> event = {"radius", "k", ""};
        for (int i = 0; i < 200; i++) {
            event[2] += testing::joined(c.raw);
        }
        events.push_back(event);
    }
    for (const std::string &host : hosts) {
        // The version holds a pipe, the character that separates the fields of a CEF header, so
        // the comparison covers a header value that needs escaping too.
        const std::string line =
            "facility=local5 priority=info host_syslog=" + host + " app_syslog=a version_zt=1|0";
        configuration record{};
        ASSERT_EQ(setup_syslog_header(&record.syslog, line.data(), line.size()),
                  syslog_setup_status::ok);
        ASSERT_EQ(setup_cef_header(&record.cef, line.data(), line.size()), cef_setup_status::ok);
        for (const std::string &timestamp : timestamps) {
            for (const std::vector<std::string> &event : events) {
                std::vector<const char *> texts;
                std::vector<unsigned long> lengths;
                for (const std::string &text : event) {
                    texts.push_back(text.data());
                    lengths.push_back(text.size());
                }
                // This counts texts, not pairs: the first event has five texts and gives 4, two
                // keys and two values.
                const auto pair_count = static_cast<int32_t>(texts.size() - 1);
                // The reference result is made in two steps, the CEF text into its own buffer and
                // then the frame around it. Both steps may cut, and the single pass has to end at
                // the same byte as the two cuts together.
                char cef[CEF_BUFFER_SIZE];
                const int64_t cef_length =
                    format_cef(record.cef, cef, sizeof cef, texts[0], lengths[0], texts.data() + 1,
                               lengths.data() + 1, pair_count);
                char framed[DATAGRAM_BUFFER_SIZE];
                const int64_t framed_length =
                    format_syslog_msg(framed, sizeof framed, record.syslog, timestamp.c_str(), cef,
                                      static_cast<int32_t>(cef_length));

                testing::guarded_buffer datagram(EVENT_BUFFER_SIZE);
                // Only the bytes up to the returned length are compared. The buffer has room for a
                // whole CEF text behind the head, so bytes past the datagram's end may have been
                // written and untouched_from is not asked.
                const size_t length = format_event_datagram(
                    record.cef, record.syslog, timestamp.c_str(), texts[0], lengths[0],
                    texts.data() + 1, lengths.data() + 1, pair_count, datagram.data());
                EXPECT_EQ(datagram.written(static_cast<int64_t>(length)),
                          std::string(framed, static_cast<size_t>(framed_length)))
                    << "host of " << host.size() << " bytes, timestamp \"" << timestamp
                    << "\", value " << testing::printable(event[2].substr(0, 40));
            }
        }
        cleanup_syslog_header(&record.syslog);
        cleanup_cef_header(&record.cef);
    }
}

// The datagram a row sends for an event too long for it, read back by a
// strict CEF parser while a filler value moves the datagram's end over
// every byte of the pairs behind it. The CEF text is cut to its buffer and
// then the frame cuts it again behind heads of two lengths: the datagram
// still ends after a whole pair or inside a value, after its first unit,
// and holds everything that fits.
TEST(format_event_datagram, a_cut_datagram_reads_as_the_pairs_sent) {
    // The values bring in an escaped equals sign and backslash, characters of two and three bytes,
    // an empty value and a line end, so the moving cut meets each of these as well as plain text.
    const testing::cef_pairs tail = {
        {"user", "alice"}, {"admin", "true"},  {"note", "a=b c\\d \xc3\xa9\xe2\x82\xac!"},
        {"empty", ""},     {"a.b_9", "x y=z"}, {"k", "\n"}};
    const std::string cef_header_text = "CEF:0|Vantorel|Quorvane|1.0||radius|0|";
    size_t tail_length = 0;
    for (const auto &[key, value] : tail) {
        // A pair takes a space, its key, an equals sign and its escaped value: " user=alice" is 1
        // + 4 + 1 + 5 = 11 bytes. The value is measured escaped because that is how it takes up
        // room in the datagram.
        tail_length += 1 + key.size() + 1 + testing::joined(testing::escaped_units(value)).size();
    }
    for (const std::string host : {"db1", "a-longer-host-name.example.net"}) {
        const std::string line =
            "facility=local5 priority=info host_syslog=" + host + " app_syslog=a version_zt=1.0";
        configuration record{};
        ASSERT_EQ(setup_syslog_header(&record.syslog, line.data(), line.size()),
                  syslog_setup_status::ok);
        ASSERT_EQ(setup_cef_header(&record.cef, line.data(), line.size()), cef_setup_status::ok);
        // The stored head can stand for the whole start of the line because the datagrams below
        // are made with an empty timestamp.
        const std::string head(record.syslog.frame_head, record.syslog.frame_head_length);
        const size_t text_room = DATAGRAM_BUFFER_SIZE - head.size();
        // The filler's value fills the room up to the tail's start.
        const size_t filler_room = text_room - cef_header_text.size() - std::string("f=").size();
        // In the first round the text ends two bytes short of its room, so nothing is cut. Each
        // further byte of filler moves one byte of the tail out of the datagram, until at
        // filler_room the tail has no room left, and the last two rounds cut the filler itself.
        for (size_t filler = filler_room - tail_length - 2; filler <= filler_room + 2; filler++) {
            SCOPED_TRACE("host " + host + ", filler of " + std::to_string(filler) + " bytes");
            testing::cef_pairs sent = {{"f", std::string(filler, 'f')}};
            sent.insert(sent.end(), tail.begin(), tail.end());
            // The arguments are laid out flat, the namespace first and then key, value, key,
            // value, as the row function gets them from SQL.
            std::vector<std::string> texts = {"radius"};
            for (const auto &[key, value] : sent) {
                texts.push_back(key);
                texts.push_back(value);
            }
            // The pointers are taken only once texts is complete, because a growing vector moves
            // its strings and would leave earlier pointers dangling.
            std::vector<const char *> pointers;
            std::vector<unsigned long> lengths;
            for (const std::string &text : texts) {
                pointers.push_back(text.data());
                lengths.push_back(text.size());
            }
            char datagram[EVENT_BUFFER_SIZE];
            const size_t length = format_event_datagram(
                record.cef, record.syslog, "", pointers[0], lengths[0], pointers.data() + 1,
                lengths.data() + 1, static_cast<int32_t>(pointers.size() - 1), datagram);
            const std::string sent_text(datagram, length);
            // The expected bytes come from the pairs themselves, through the list of places where
            // a cut may fall, and not from a second run of the formatter.
            const std::string expected =
                head +
                testing::cut_within(testing::event_cut_points(cef_header_text, sent), text_room);
            // Both strings are about a thousand bytes long and a wrong cut shows at the end, so a
            // failure prints just the last 100 bytes.
            const auto end_of = [](const std::string &text) {
                return testing::printable(text.substr(text.size() > 100 ? text.size() - 100 : 0));
            };
            // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both in
            // full.
            EXPECT_TRUE(sent_text == expected)
                << "sent ..." << end_of(sent_text) << "\nexpected ..." << end_of(expected);
            // This has to stop the test when it fails: the next statement takes the text behind
            // the head, and substr throws when the text is shorter than that.
            ASSERT_EQ(sent_text.compare(0, head.size(), head), 0);
            // Reading the datagram back is a check of its own: even where the bytes are as
            // expected, the pairs a collector would read must agree with the pairs sent.
            const testing::parsed_cef parsed = testing::parse_cef(sent_text.substr(head.size()));
            ASSERT_TRUE(parsed.ok) << parsed.error;
            EXPECT_EQ(testing::compare_with_sent(parsed.extension, sent), "");
        }
        cleanup_syslog_header(&record.syslog);
        cleanup_cef_header(&record.cef);
    }
}

// The row function against a loaded table and real sockets on loopback.
class zt_logger_row : public ::testing::Test {
  protected:
    void SetUp() override {
        // A port where nothing listens: sends there fail or vanish, and the
        // later destinations must still get their datagrams.
        const int unreachable_port = testing::unused_udp_port();

        const std::string keys =
            "facility=local5 priority=info host_syslog=h app_syslog=a version_zt=X "
            "host=127.0.0.1 ";
        // Two more collectors that take nothing: every send to the
        // broadcast address fails, and a host that never resolves waits.
        const std::string other_keys =
            "facility=local5 priority=info host_syslog=h app_syslog=a version_zt=X port=514 ";
        const temporary_file file(
            "type=syslog " + keys + "port=" + std::to_string(unreachable_port) +
            " namespaces=radius\n" + "type=syslog " + keys +
            "port=" + std::to_string(first_listener.port) + " namespaces=radius,radius_acct\n" +
            "type=syslog " + keys + "port=" + std::to_string(second_listener.port) +
            " timestamp=rfc3164 namespaces=dhcp,radius\n" + "type=syslog " + other_keys +
            "host=255.255.255.255 namespaces=radius\n" + "type=syslog " + other_keys +
            "host=" UNRESOLVABLE_HOST " namespaces=radius\n");
        ASSERT_EQ(reload_destinations(file.path.c_str()), 7);
    }

    void TearDown() override {
        release_destinations();
        std::string extra;
        EXPECT_FALSE(first_listener.receive(&extra, 200)) << "unexpected datagram: " << extra;
        EXPECT_FALSE(second_listener.receive(&extra, 200)) << "unexpected datagram: " << extra;
    }

    // Both flags start at 1, so finding 0 afterwards shows that zt_logger wrote them and did not
    // just leave them alone.
    static long long run(call &statement) {
        char is_null = 1;
        char error = 1;
        const long long result = zt_logger(&statement.init, &statement.udf_args, &is_null, &error);
        EXPECT_EQ(is_null, 0);
        EXPECT_EQ(error, 0);
        return result;
    }

    // A missing datagram is recorded as a failure but does not end the test, so the caller goes on
    // with whatever the string holds.
    std::string receive(const udp_listener &listener) {
        std::string datagram;
        EXPECT_TRUE(listener.receive(&datagram)) << "no datagram on port " << listener.port;
        return datagram;
    }

    // The listeners are members so that they are open before SetUp writes their ports into the
    // file and stay open until TearDown has looked for extra datagrams. GoogleTest builds a new
    // fixture for each test, so the sockets are new each time.
    udp_listener first_listener;
    udp_listener second_listener;
    // The part of the line between the PRI or timestamp and the CEF text, made from the host and
    // app names set in SetUp and this process's pid.
    const std::string tag = " h a[" + std::to_string(getpid()) + "]: ";
};

TEST_F(zt_logger_row, sends_the_worked_example_to_every_matching_record) {
    call statement({"radius", "user", "alice", "note", "a=b|c\\d"});
    // The stamp is taken between these two readings. If the clock moves to the next second during
    // the call, the datagram carries one time or the other, so both are accepted below.
    const time_t before = time(nullptr);
    EXPECT_EQ(run(statement), 0);
    const time_t after = time(nullptr);

    // In a value the equals sign and the backslash are escaped, while the pipe stays as it is.
    const std::string cef = "CEF:0|Vantorel|Quorvane|X||radius|0|user=alice note=a\\=b|c\\\\d";
    // "radius" and "radius_acct" both begin with the argument.
    EXPECT_EQ(receive(first_listener), "<174>" + tag + cef);
    EXPECT_EQ(receive(first_listener), "<174>" + tag + cef);

    // The line that asked for it carries the local time, RFC 3164 style.
    const std::string stamped = receive(second_listener);
    char earliest[RFC3164_TIMESTAMP_SIZE];
    char latest[RFC3164_TIMESTAMP_SIZE];
    format_rfc3164_timestamp(before, earliest);
    format_rfc3164_timestamp(after, latest);
    EXPECT_TRUE(stamped == "<174>"s + earliest + tag + cef ||
                stamped == "<174>"s + latest + tag + cef)
        << stamped;
}

// A null namespace matches all five records, so each listener gets two datagrams. sql_call gives a
// null text a length of 99, which must not be used to read anything.
TEST_F(zt_logger_row, null_arguments_read_as_empty_text) {
    call statement({nullptr, "key", nullptr});
    EXPECT_EQ(run(statement), 0);
    // The empty namespace leaves two empty fields in a row between the version X and the 0.
    const std::string untimed = "<174>" + tag + "CEF:0|Vantorel|Quorvane|X|||0|key=";
    EXPECT_EQ(receive(first_listener), untimed);
    EXPECT_EQ(receive(first_listener), untimed);
    // Both records of the stamped line: dhcp and radius.
    for (int i = 0; i < 2; i++) {
        const std::string datagram = receive(second_listener);
        EXPECT_EQ(datagram.substr(0, 5), "<174>");
        // The offset skips the 5 bytes of "<174>" and the 15 of the timestamp, whose exact time
        // does not matter here.
        EXPECT_EQ(datagram.substr(5 + 15), tag + "CEF:0|Vantorel|Quorvane|X|||0|key=");
    }
}

TEST_F(zt_logger_row, selects_records_by_the_beginning_of_their_namespace) {
    call dhcp({"dh", "k", "v"});
    EXPECT_EQ(run(dhcp), 0);
    // The event carries the argument "dh" as it was given, not the namespace "dhcp" of the record
    // it matched.
    EXPECT_NE(receive(second_listener).find("|dh|0|k=v"), std::string::npos);

    // "radius2" is longer than "radius" and differs from "radius_acct" at its last byte, so no
    // record matches. TearDown then finds both listeners silent.
    call nothing({"radius2", "k", "v"});
    EXPECT_EQ(run(nothing), 0);
}

// Every send is counted for its collector, in the shard of the row's
// thread: taken by the kernel, or failed (the broadcast address; the
// closed port once its ICMP error came back); a waiting collector sends
// nothing and counts nothing.
TEST_F(zt_logger_row, counts_what_became_of_each_datagram) {
    constexpr int ROWS = 10;
    call statement({"radius", "k", "v"});
    for (int i = 0; i < ROWS; i++) {
        EXPECT_EQ(run(statement), 0);
    }
    for (int i = 0; i < 2 * ROWS; i++) {
        receive(first_listener);
    }
    for (int i = 0; i < ROWS; i++) {
        receive(second_listener);
    }
    const table_pin pin = pin_destinations();
    ASSERT_NE(pin.table, nullptr);
    ASSERT_EQ(pin.table->collectors_len, 5);
    std::vector<line_counters> totals;
    totals.reserve(5);
    for (int i = 0; i < 5; i++) {
        totals.push_back(collector_totals(*pin.table, i));
    }
    EXPECT_EQ(pin.table->collectors[4].state, collector_waiting);
    unpin_destinations(pin);

    const line_counters &closed = totals[0];
    EXPECT_EQ(closed.sent + closed.failed, static_cast<uint64_t>(ROWS));
    EXPECT_GT(closed.failed, 0U) << "the port unreachable error was not reported";
    EXPECT_EQ(closed.dropped, 0U);
    EXPECT_EQ(totals[1].sent, 2U * ROWS);  // radius and radius_acct
    EXPECT_EQ(totals[2].sent, static_cast<uint64_t>(ROWS));
    EXPECT_EQ(totals[1].failed + totals[2].failed + totals[1].dropped + totals[2].dropped, 0U);
    EXPECT_EQ(totals[3].failed, static_cast<uint64_t>(ROWS)) << "broadcast";
    EXPECT_EQ(totals[3].sent, 0U);
    EXPECT_EQ(totals[4].sent + totals[4].dropped + totals[4].failed, 0U) << "waiting";
}

TEST_F(zt_logger_row, a_long_event_is_cut_to_one_full_datagram) {
    const std::string value(3000, 'v');
    // Just one record has a namespace that begins with "radius_acct", so a single datagram is due.
    call statement({"radius_acct", "k", value.c_str()});
    EXPECT_EQ(run(statement), 0);
    const std::string datagram = receive(first_listener);
    EXPECT_EQ(datagram.size(), 1024U);
    EXPECT_EQ(datagram.substr(0, 5 + tag.size()), "<174>" + tag);
    // The cut falls inside the value, which is allowed, so the datagram is filled to its last
    // byte.
    EXPECT_EQ(datagram.back(), 'v');
}

}  // namespace
}  // namespace zt
