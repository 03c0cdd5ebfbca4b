// SPDX-License-Identifier: MIT
#include "syslog_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "cef.h"
#include "udf_helpers.h"

namespace zt {
namespace {

using testing::guarded_buffer;
using namespace std::string_literals;

// The text is 61 bytes long, 36 of them the CEF header, and its value holds both kinds of escape
// pair that the cutting tests need.
const std::string CEF_TEXT = "CEF:0|Vantorel|Quorvane|X||radius|0|user=alice note=a\\=b|c\\\\d";

// The header borrows the caller's texts, so they must outlive it and it must not go to
// cleanup_syslog_header. The casts only satisfy the field types, as format_syslog_msg takes the
// header const. The last two fields stay empty because format_syslog_msg builds the head from the
// other ones.
syslog_header header(int facility, int priority, int pid, const char *host, const char *app) {
    return syslog_header{facility, priority, pid, const_cast<char *>(host), const_cast<char *>(app),
                         nullptr,  0};
}

std::string repeated(const std::string &unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; i++) {
        text += unit;
    }
    return text;
}

// The message goes over with its length, so zero bytes inside it reach the frame.
int64_t frame(guarded_buffer &buffer, const syslog_header &h, const char *timestamp,
              const std::string &message) {
    return format_syslog_msg(buffer.data(), buffer.size, h, timestamp, message.data(),
                             static_cast<int32_t>(message.size()));
}

TEST(format_syslog_msg, worked_example) {
    guarded_buffer buffer(1024);
    const int64_t length = frame(buffer, header(21, 6, 42, "h", "a"), "", CEF_TEXT);
    // "<174> h a[42]: " takes 15 bytes and the CEF text 61.
    EXPECT_EQ(length, 76);
    EXPECT_EQ(buffer.written(length), "<174> h a[42]: " + CEF_TEXT);
    EXPECT_TRUE(buffer.untouched_from(length));
}

// One header, timestamp and message with the whole line they must give. The title names the case
// when it fails.
struct frame_case {
    const char *title;
    syslog_header header;
    const char *timestamp;
    std::string message;
    std::string expected;
};

std::ostream &operator<<(std::ostream &out, const frame_case &c) {
    return out << c.title;
}

class frame_layout : public ::testing::TestWithParam<frame_case> {};

TEST_P(frame_layout, copies_every_piece_unchanged) {
    const frame_case &c = GetParam();
    guarded_buffer buffer(1024);
    const int64_t length = frame(buffer, c.header, c.timestamp, c.message);
    EXPECT_EQ(buffer.written(length), c.expected);
    EXPECT_TRUE(buffer.untouched_from(length));
}

INSTANTIATE_TEST_SUITE_P(
    cases, frame_layout,
    ::testing::Values(
        frame_case{"pid 0: no brackets", header(21, 6, 0, "h", "a"), "", "M", "<174> h a: M"},
        frame_case{"negative pid: no brackets", header(21, 6, -5, "h", "a"), "", "M",
                   "<174> h a: M"},
        frame_case{"timestamp right after the PRI", header(21, 6, 42, "h", "a"), "T", "M",
                   "<174>T h a[42]: M"},
        frame_case{"RFC 3164 timestamp", header(21, 6, 42, "h", "a"), "Jan  5 12:34:56", "M",
                   "<174>Jan  5 12:34:56 h a[42]: M"},
        frame_case{"empty host and app", header(21, 6, 42, "", ""), "", "x", "<174>  [42]: x"},
        frame_case{"empty message", header(21, 6, 42, "h", "a"), "", "", "<174> h a[42]: "},
        frame_case{"lowest PRI", header(0, 0, 1, "h", "a"), "", "m", "<0> h a[1]: m"},
        frame_case{"highest PRI", header(23, 7, 1, "h", "a"), "", "m", "<191> h a[1]: m"},
        frame_case{"nothing escaped", header(21, 6, 42, "h:1 x", "a]"), "", "m",
                   "<174> h:1 x a][42]: m"},
        frame_case{"zero bytes in the message", header(21, 6, 42, "h", "a"), "", "a\0b\0"s,
                   "<174> h a[42]: a\0b\0"s}));

// At every room the line is the full line's prefix up to the end of the
// CEF header. From there the message ends after a whole pair or inside a
// value, after its first unit and never inside an escape pair. Below 5
// bytes nothing at all is written. The sweep crosses every piece: PRI
// digits, host, app, pid digits, brackets, ": " and the message.
TEST(format_syslog_msg, cuts_at_every_room) {
    const std::string prefix = "<174> host app[12345]: ";
    const std::string full = prefix + CEF_TEXT;
    const size_t cef_header_length = 36;  // up to "|0|"
    const testing::cut_points cuts = testing::event_cut_points(
        CEF_TEXT.substr(0, cef_header_length), {{"user", "alice"}, {"note", "a=b|c\\d"}});
    // The expected cuts are worked out from the pairs, so they hold for this message only if the
    // pairs give exactly the same text.
    ASSERT_EQ(cuts.text, CEF_TEXT);
    for (size_t size = 0; size <= full.size() + 5; size++) {
        guarded_buffer buffer(size);
        const int64_t length = frame(buffer, header(21, 6, 12345, "host", "app"), "", CEF_TEXT);
        // The prefix is 23 bytes and the CEF header 36, so up to a size of 58 the line is simply
        // cut at the size. From 59 on the rules for cutting the extension decide where it ends.
        std::string expected = size < 5 ? "" : full.substr(0, size);
        if (size >= prefix.size() + cef_header_length) {
            expected = prefix + testing::cut_within(cuts, size - prefix.size());
        }
        EXPECT_EQ(buffer.written(length), expected) << "size " << size;
        EXPECT_TRUE(buffer.untouched_from(length)) << "size " << size;
    }
}

// The frame reads the pairs back from finished text: read by a strict CEF
// parser while the room ends on every byte of pairs whose values hold
// spaces, "=", escapes and characters, or nothing. Every pair read is one
// that was sent, whole, but for the last, which may be a non-empty
// beginning of its value; and nothing that fits is left out.
TEST(format_syslog_msg, a_cut_event_reads_as_the_pairs_sent) {
    const std::string prefix = "<174> h a[42]: ";
    const testing::cef_pairs sent = {{"user", "alice"},
                                     {"note", "a=b c\\d \xc3\xa9\xe2\x82\xac!"},
                                     {"empty", ""},
                                     {"a.b_9", "x y=z"},
                                     {"k", "\n"}};
    const testing::cut_points cuts = testing::event_cut_points(CEF_TEXT.substr(0, 36), sent);
    for (size_t room = cuts.ends.front(); room <= cuts.text.size() + 2; room++) {
        SCOPED_TRACE("room " + std::to_string(room));
        guarded_buffer buffer(prefix.size() + room);
        const int64_t length = frame(buffer, header(21, 6, 42, "h", "a"), "", cuts.text);
        EXPECT_TRUE(buffer.untouched_from(length));
        const std::string line = buffer.written(length);
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
        const std::string text = line.substr(prefix.size());
        EXPECT_EQ(testing::printable(text), testing::printable(testing::cut_within(cuts, room)));
        const testing::parsed_cef parsed = testing::parse_cef(text);
        ASSERT_TRUE(parsed.ok) << parsed.error << ": " << testing::printable(text);
        EXPECT_EQ(testing::compare_with_sent(parsed.extension, sent), "")
            << testing::printable(text);
    }
}

TEST(format_syslog_msg, a_host_longer_than_the_buffer_fills_it) {
    const std::string host(100, 'h');
    guarded_buffer buffer(20);
    const int64_t length = frame(buffer, header(21, 6, 42, host.c_str(), "a"), "", "M");
    EXPECT_EQ(length, 20);
    // "<174> " takes 6 of the 20 bytes and leaves 14 for the host. The app, the pid and the
    // message get nothing.
    EXPECT_EQ(buffer.written(length), "<174> " + std::string(14, 'h'));
    EXPECT_TRUE(buffer.untouched_from(length));
}

TEST(format_syslog_msg, a_long_message_is_cut_to_the_datagram_buffer) {
    const std::string message(2000, 'm');
    guarded_buffer buffer(1024);
    const int64_t length = frame(buffer, header(21, 6, 42, "h", "a"), "", message);
    EXPECT_EQ(length, 1024);
    // The head takes 15 bytes, so 1009 bytes of the message remain. Each is a unit of its own, so
    // the cut loses no further byte.
    EXPECT_EQ(buffer.written(length), "<174> h a[42]: " + std::string(1024 - 15, 'm'));
    EXPECT_TRUE(buffer.untouched_from(length));
}

// Every room from the message's start to past its end: the message ends on
// its last whole unit that fits, never inside an escape pair or a UTF-8
// character.
TEST(format_syslog_msg, a_cut_message_ends_on_a_whole_unit) {
    const std::string prefix = "<174> h a[42]: ";
    for (const testing::unit_case &c : testing::unit_cases()) {
        // The message is the bare escaped units without a CEF header. For "a", "\=", "z" a room of
        // 2 must give just "a", because the pair needs both of its bytes, and a room of 3 gives
        // "a\=".
        const std::string message = testing::joined(c.escaped);
        for (size_t room = 0; room <= message.size() + 1; room++) {
            SCOPED_TRACE(std::string(c.title) + ", room " + std::to_string(room));
            guarded_buffer buffer(prefix.size() + room);
            const int64_t length = frame(buffer, header(21, 6, 42, "h", "a"), "", message);
            EXPECT_EQ(buffer.written(length),
                      prefix + testing::whole_units_within(c.escaped, room));
            EXPECT_TRUE(buffer.untouched_from(length));
        }
    }
}

// What the row function sends for an event too long for its datagram: the
// event formatted into its 1024-byte buffer, then framed into 1024 bytes.
// Host names of two lengths put the datagram's end on each byte of an
// escape pair and of a character.
TEST(format_syslog_msg, a_long_events_datagram_ends_on_a_whole_unit) {
    // The fields of cef_header are plain char pointers, hence the writable arrays. They live on
    // the stack, so the header is not passed to cleanup_cef_header.
    char vendor[] = "Vantorel";
    char product[] = "Quorvane";
    char version[] = "X";
    char empty[] = "";
    const cef_header cef{vendor, product, version, empty, 0, 0, nullptr, 0};
    const std::string event_start = "CEF:0|Vantorel|Quorvane|X||radius|0|k=x";
    // Each value comes to 1200 bytes once escaped, whatever the size of its unit, so every event
    // is longer than the 1024 bytes it is formatted into.
    struct {
        const char *title;
        std::string value;  // after the "x"
        std::string unit;   // what the value's bytes become, one unit
    } const cases[] = {
        {"backslashes", std::string(600, '\\'), "\\\\"},
        {"2-byte characters", repeated("\xc3\xa9", 600), "\xc3\xa9"},
        {"3-byte characters", repeated("\xe2\x82\xac", 400), "\xe2\x82\xac"},
        {"4-byte characters", repeated("\xf0\x9f\x98\x80", 300), "\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        // Each longer host moves the units one byte further on, so four hosts bring the datagram's
        // end to every offset within a unit of up to four bytes.
        for (const char *host : {"h", "hh", "hhh", "hhhh"}) {
            SCOPED_TRACE(std::string(c.title) + ", host " + host);
            const std::string value = "x" + c.value;
            const char *args[] = {"k", value.data()};
            const unsigned long lengths[] = {1, value.size()};
            char event[1024];
            const int64_t event_length =
                format_cef(cef, event, sizeof event, "radius", 6, args, lengths, 2);

            guarded_buffer buffer(1024);
            const syslog_header h = header(21, 6, 42, host, "a");
            const int64_t length = format_syslog_msg(buffer.data(), buffer.size, h, "", event,
                                                     static_cast<int32_t>(event_length));
            const std::string prefix = "<174> " + std::string(host) + " a[42]: " + event_start;
            // The division drops the unit that would not fit whole. With host "h" the prefix is 15
            // + 39 = 54 bytes, which leaves 970: 242 units of four bytes fill 968 of them, and the
            // datagram ends at 1022.
            const size_t units = (1024 - prefix.size()) / c.unit.size();
            EXPECT_EQ(buffer.written(length), prefix + repeated(c.unit, units));
            // The cut may waste less than one unit; a datagram shorter than that would have
            // dropped a unit that still fitted.
            EXPECT_GT(length, 1024 - static_cast<int64_t>(c.unit.size()));
        }
    }
}

class rfc3164_timestamp : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        // The value is copied before setenv runs, because the pointer from getenv may not stay
        // valid after it. had_tz tells an unset TZ from an empty one, which TearDown has to
        // restore differently.
        saved_tz = tz != nullptr ? tz : "";
        had_tz = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        // localtime_r need not look at TZ again by itself, so each change is followed by tzset.
        tzset();
    }
    void TearDown() override {
        if (had_tz) {
            setenv("TZ", saved_tz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string saved_tz;
    bool had_tz = false;
};

TEST_F(rfc3164_timestamp, pads_the_day_with_a_space_and_uses_english_months) {
    struct time_case {
        time_t when;
        const char *expected;
    };
    const time_case cases[] = {
        {1704458096, "Jan  5 12:34:56"},  // 2024-01-05 12:34:56 UTC
        {1704067199, "Dec 31 23:59:59"},
        {0, "Jan  1 00:00:00"},
    };
    for (const time_case &c : cases) {
        char out[RFC3164_TIMESTAMP_SIZE];
        format_rfc3164_timestamp(c.when, out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST_F(rfc3164_timestamp, follows_the_local_time_zone) {
    setenv("TZ", "XXX-2", 1);  // two hours east of UTC
    tzset();
    char out[RFC3164_TIMESTAMP_SIZE];
    format_rfc3164_timestamp(1704067199, out);
    EXPECT_STREQ(out, "Jan  1 01:59:59");
}

}  // namespace
}  // namespace zt
