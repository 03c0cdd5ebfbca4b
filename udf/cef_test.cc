// SPDX-License-Identifier: MIT
#include "cef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "udf_helpers.h"

namespace zt {
namespace {

using testing::guarded_buffer;
using namespace std::string_literals;

char vendor_text[] = "Vantorel";
char product_text[] = "Quorvane";

cef_header header_with_version(const char *version) {
    return cef_header{vendor_text, product_text, const_cast<char *>(version), "", 0, 0, nullptr, 0};
}

// Keys and values in turn, as the row function hands them over.
struct pairs {
    explicit pairs(const std::vector<std::string> &items) : texts(items) {
        for (const std::string &text : texts) {
            pointers.push_back(text.data());
            lengths.push_back(text.size());
        }
    }
    std::vector<std::string> texts;
    std::vector<const char *> pointers;
    std::vector<unsigned long> lengths;
};

int64_t format_event(const cef_header &header, guarded_buffer &buffer, const std::string &name,
                     const pairs &extension) {
    return format_cef(header, buffer.data(), buffer.size, name.data(), name.size(),
                      extension.pointers.data(), extension.lengths.data(),
                      static_cast<int32_t>(extension.pointers.size()));
}

const std::string WORKED_EXAMPLE =
    "CEF:0|Vantorel|Quorvane|X||radius|0|user=alice note=a\\=b|c\\\\d";

TEST(format_cef, worked_example) {
    guarded_buffer buffer(1024);
    const int64_t length = format_event(header_with_version("X"), buffer, "radius",
                                        pairs({"user", "alice", "note", "a=b|c\\d"}));
    EXPECT_EQ(length, 61);
    EXPECT_EQ(buffer.written(length), WORKED_EXAMPLE);
    EXPECT_TRUE(buffer.untouched_from(length));
}

struct escaping_case {
    const char *title;
    const char *version;
    std::string name;
    std::vector<std::string> extension;
    std::string expected;
};

std::ostream &operator<<(std::ostream &out, const escaping_case &c) {
    return out << c.title;
}

class cef_escaping : public ::testing::TestWithParam<escaping_case> {};

TEST_P(cef_escaping, writes_the_event_with_each_fields_escaping) {
    const escaping_case &c = GetParam();
    guarded_buffer buffer(1024);
    const int64_t length =
        format_event(header_with_version(c.version), buffer, c.name, pairs(c.extension));
    EXPECT_EQ(buffer.written(length), c.expected);
    EXPECT_TRUE(buffer.untouched_from(length));
}

const std::string PREFIX = "CEF:0|Vantorel|Quorvane|X||";

INSTANTIATE_TEST_SUITE_P(
    cases, cef_escaping,
    ::testing::Values(
        escaping_case{"no pairs", "X", "radius", {}, PREFIX + "radius|0|"},
        escaping_case{"header field: bar and backslash escaped",
                      "1.0|b\\c",
                      "n",
                      {},
                      "CEF:0|Vantorel|Quorvane|1.0\\|b\\\\c||n|0|"},
        escaping_case{"name: equals, newline and return kept",
                      "X",
                      "ra=d|x\n\r",
                      {},
                      PREFIX + "ra=d\\|x\n\r|0|"},
        escaping_case{"name ends at a zero byte", "X", "rad\0ius"s, {}, PREFIX + "rad|0|"},
        escaping_case{"empty name", "X", "", {}, PREFIX + "|0|"},
        escaping_case{"newline, empty value; a pair without a key is left out",
                      "X",
                      "r",
                      {"user", "a\nb", "x", "", "", "y", "z", "1"},
                      PREFIX + "r|0|user=a\\nb x= z=1"},
        escaping_case{"key: bar and equals become underscores; value: return escaped",
                      "X",
                      "r",
                      {"k|=", "v\r"},
                      PREFIX + "r|0|k__=v\\r"},
        escaping_case{"zero bytes: an underscore in a key, copied in a value",
                      "X",
                      "r",
                      {"a\0b"s, "\0"s},
                      PREFIX + "r|0|a_b=\0"s},
        escaping_case{
            "high bytes copied", "X", "r", {"k", "\xc3\xa9\\"}, PREFIX + "r|0|k=\xc3\xa9\\\\"}));

TEST(format_cef, null_or_zero_length_texts_read_as_empty) {
    // SQL NULL arrives as a null pointer with whatever length; an empty
    // first argument has a length of 0 and must not be read at all.
    const cef_header header = header_with_version("X");
    const char *args[] = {"user", nullptr, nullptr, "v"};
    const unsigned long lengths[] = {4, 77, 99, 1};
    guarded_buffer buffer(1024);
    int64_t length = format_cef(header, buffer.data(), buffer.size, nullptr, 12, args, lengths, 4);
    EXPECT_EQ(buffer.written(length), PREFIX + "|0|user=");

    guarded_buffer second(1024);
    length = format_cef(header, second.data(), second.size, "radius", 0, args, lengths, 0);
    EXPECT_EQ(second.written(length), PREFIX + "|0|");
}

// Every room from nothing to more than the event. Up to the end of the
// header the text is the event's prefix; from there it ends after a whole
// pair or inside a value, after its first unit and never inside an escape
// pair: "user=" alone, "user=alice " and a piece of "note" are never sent.
TEST(format_cef, cuts_the_worked_example_at_every_room) {
    const cef_header header = header_with_version("X");
    const pairs extension({"user", "alice", "note", "a=b|c\\d"});
    const size_t header_length = 36;  // up to "|0|"
    const testing::cut_points cuts = testing::event_cut_points(
        WORKED_EXAMPLE.substr(0, header_length), {{"user", "alice"}, {"note", "a=b|c\\d"}});
    ASSERT_EQ(cuts.text, WORKED_EXAMPLE);
    for (size_t size = 0; size <= 70; size++) {
        guarded_buffer buffer(size);
        const int64_t length = format_event(header, buffer, "radius", extension);
        const std::string expected =
            size < header_length ? WORKED_EXAMPLE.substr(0, size) : testing::cut_within(cuts, size);
        EXPECT_EQ(buffer.written(length), expected) << "size " << size;
        EXPECT_TRUE(buffer.untouched_from(length)) << "size " << size;
    }
    // Where the room ends inside "note=" or on the space before it.
    for (size_t size = 47; size <= 52; size++) {
        guarded_buffer buffer(size);
        EXPECT_EQ(buffer.written(format_event(header, buffer, "radius", extension)),
                  PREFIX + "radius|0|user=alice")
            << "size " << size;
    }
}

// The pairs behind a filler value, read back by a strict CEF parser while
// the room ends on every byte of them: inside values, on the spaces, inside
// keys, on the "=" and right after it, inside escape pairs and characters.
// Every pair read is one that was sent, whole, but for the last, which may
// be a non-empty beginning of its value; and nothing that fits is left out.
TEST(format_cef, a_cut_event_reads_as_the_pairs_sent) {
    const cef_header header = header_with_version("X");
    const testing::cef_pairs sent = {{"filler", std::string(40, 'f')},
                                     {"user", "alice"},
                                     {"admin", "true"},
                                     {"note", "a=b c\\d \xc3\xa9\xe2\x82\xac!"},
                                     {"empty", ""},
                                     {"a.b_9", "x y=z"},
                                     {"k", "\n"}};
    std::vector<std::string> texts;
    for (const auto &[key, value] : sent) {
        texts.push_back(key);
        texts.push_back(value);
    }
    const pairs extension(texts);
    const testing::cut_points cuts = testing::event_cut_points(PREFIX + "radius|0|", sent);
    for (size_t size = cuts.ends.front(); size <= cuts.text.size() + 2; size++) {
        SCOPED_TRACE("size " + std::to_string(size));
        guarded_buffer buffer(size);
        const int64_t length = format_event(header, buffer, "radius", extension);
        const std::string text = buffer.written(length);
        EXPECT_EQ(testing::printable(text), testing::printable(testing::cut_within(cuts, size)));
        EXPECT_TRUE(buffer.untouched_from(length));
        const testing::parsed_cef parsed = testing::parse_cef(text);
        ASSERT_TRUE(parsed.ok) << parsed.error << ": " << testing::printable(text);
        EXPECT_EQ(testing::compare_with_sent(parsed.extension, sent), "")
            << testing::printable(text);
    }
}

struct key_case {
    const char *title;
    std::string key;
    std::string written;  // "" when the pair is left out
};

std::ostream &operator<<(std::ostream &out, const key_case &c) {
    return out << c.title;
}

class cef_key : public ::testing::TestWithParam<key_case> {};

// A key keeps letters, digits, "_" and "."; every other byte becomes "_",
// and a pair without a key is left out. The pairs around it stay whole,
// and no key appears that the caller did not name.
TEST_P(cef_key, a_key_cannot_forge_or_break_pairs) {
    const key_case &c = GetParam();
    guarded_buffer buffer(1024);
    const int64_t length = format_event(header_with_version("X"), buffer, "radius",
                                        pairs({"before", "1", c.key, "6.6.6.6", "after", "2"}));
    const std::string text = buffer.written(length);
    testing::cef_pairs expected = {{"before", "1"}, {"after", "2"}};
    if (!c.written.empty()) {
        expected.insert(expected.begin() + 1, {c.written, "6.6.6.6"});
    }
    const testing::parsed_cef parsed = testing::parse_cef(text);
    ASSERT_TRUE(parsed.ok) << parsed.error << ": " << testing::printable(text);
    EXPECT_EQ(parsed.extension, expected) << testing::printable(text);
}

INSTANTIATE_TEST_SUITE_P(
    keys, cef_key,
    ::testing::Values(key_case{"letters, digits, underscore and dot kept", "Az09_.x", "Az09_.x"},
                      key_case{"space", "x src", "x_src"}, key_case{"equals sign", "a=b", "a_b"},
                      key_case{"vertical bar", "a|b", "a_b"}, key_case{"backslash", "a\\b", "a_b"},
                      key_case{"tab", "a\tb", "a_b"}, key_case{"carriage return", "a\rb", "a_b"},
                      key_case{"line feed", "a\nb", "a_b"},
                      key_case{"control byte",
                               "a\x01"
                               "b",
                               "a_b"},
                      key_case{"zero byte", "a\0b"s, "a_b"}, key_case{"hyphen", "a-b", "a_b"},
                      key_case{"UTF-8 character", "\xc3\xa9t\xc3\xa9", "__t__"},
                      key_case{"only bytes a key cannot hold", " =|", "___"},
                      key_case{"empty key: the pair is left out", "", ""},
                      key_case{"very long key", std::string(600, 'k'), std::string(600, 'k')}));

// A key too long for the room leaves its pair out, and the event ends
// after the pair before it: no piece of the key is sent.
TEST(format_cef, a_key_longer_than_the_room_ends_the_event) {
    guarded_buffer buffer(1024);
    const int64_t length =
        format_event(header_with_version("X"), buffer, "radius",
                     pairs({"before", "1", std::string(2000, 'k'), "v", "after", "2"}));
    EXPECT_EQ(buffer.written(length), PREFIX + "radius|0|before=1");
    EXPECT_TRUE(buffer.untouched_from(length));
}

TEST(format_cef, a_long_value_fills_the_buffer_and_later_pairs_add_nothing) {
    guarded_buffer buffer(1024);
    const std::string long_value(2000, 'x');
    const int64_t length = format_event(header_with_version("X"), buffer, "radius",
                                        pairs({"k", long_value, "later", "pair"}));
    EXPECT_EQ(length, 1024);
    EXPECT_EQ(buffer.written(length), PREFIX + "radius|0|k=" + std::string(1024 - 38, 'x'));
    EXPECT_TRUE(buffer.untouched_from(length));
}

struct room_case {
    const char *text;
    size_t room;
    const char *expected;
};

std::ostream &operator<<(std::ostream &out, const room_case &c) {
    return out << '"' << testing::printable(c.text) << "\" in " << c.room;
}

class cef_value_room : public ::testing::TestWithParam<room_case> {};

TEST_P(cef_value_room, never_splits_an_escape_pair) {
    const room_case &c = GetParam();
    guarded_buffer buffer(c.room);
    const int64_t length =
        format_cef_value(buffer.data(), buffer.size, c.text, static_cast<int32_t>(strlen(c.text)));
    EXPECT_EQ(buffer.written(length), c.expected);
    EXPECT_TRUE(buffer.untouched_from(length));
}

INSTANTIATE_TEST_SUITE_P(rooms, cef_value_room,
                         ::testing::Values(room_case{"abcd=", 5, "abcd"},
                                           room_case{"abc=", 5, "abc\\="},
                                           room_case{"abcdef", 4, "abcd"},
                                           room_case{"a\nb", 2, "a"}, room_case{"a\nb", 3, "a\\n"},
                                           room_case{"\\", 1, ""}, room_case{"\r", 2, "\\r"},
                                           room_case{"a", 0, ""}, room_case{"", 5, ""}));

class cef_header_room : public ::testing::TestWithParam<room_case> {};

TEST_P(cef_header_room, never_splits_an_escape_pair) {
    const room_case &c = GetParam();
    guarded_buffer buffer(c.room);
    const int64_t length = format_cef_header(buffer.data(), buffer.size, c.text);
    EXPECT_EQ(buffer.written(length), c.expected);
    EXPECT_TRUE(buffer.untouched_from(length));
}

INSTANTIATE_TEST_SUITE_P(rooms, cef_header_room,
                         ::testing::Values(room_case{"a|b", 2, "a"}, room_case{"a|b", 3, "a\\|"},
                                           room_case{"a\\b", 9, "a\\\\b"},
                                           room_case{"a=b", 3, "a=b"}, room_case{"ab", 1, "a"},
                                           room_case{"|", 1, ""}, room_case{"x", 0, ""}));

// Every room from none to more than the text: the text ends on its last
// whole unit that fits, never inside an escape pair or a UTF-8 character.
TEST(format_cef_value, a_cut_text_ends_on_a_whole_unit) {
    for (const testing::unit_case &c : testing::unit_cases()) {
        const std::string text = testing::joined(c.raw);
        const size_t full_size = testing::joined(c.escaped).size();
        for (size_t room = 0; room <= full_size + 1; room++) {
            SCOPED_TRACE(std::string(c.title) + ", room " + std::to_string(room));
            guarded_buffer buffer(room);
            const int64_t length = format_cef_value(buffer.data(), buffer.size, text.data(),
                                                    static_cast<int32_t>(text.size()));
            EXPECT_EQ(buffer.written(length), testing::whole_units_within(c.escaped, room));
            EXPECT_TRUE(buffer.untouched_from(length));
        }
    }
}

// Long texts go mostly through the word-at-a-time copy; whatever it leaves
// to the byte-wise end, every room and every alignment of the characters
// still ends on a whole one, with nothing written after it.
TEST(format_cef_value, a_long_text_of_characters_ends_on_a_whole_one) {
    for (const std::string character : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        for (const std::string start : {"", "a", "=", "==a", "===ab"}) {
            // Raw bytes, and the units they become; an "=" now and then.
            std::string text;
            std::vector<std::string> units;
            const auto add = [&](const std::string &raw) {
                text += raw;
                units.push_back(raw == "=" ? "\\=" : raw);
            };
            for (const char byte : start) {
                add(std::string(1, byte));
            }
            for (int i = 0; i < 40; i++) {
                add(i % 7 == 3 ? "=" : character);
            }
            for (size_t room = 0; room <= testing::joined(units).size(); room++) {
                std::string trace = character;
                trace += " after ";
                trace += start;
                SCOPED_TRACE(testing::printable(trace) + ", room " + std::to_string(room));
                guarded_buffer buffer(room);
                const int64_t length = format_cef_value(buffer.data(), buffer.size, text.data(),
                                                        static_cast<int32_t>(text.size()));
                EXPECT_EQ(buffer.written(length), testing::whole_units_within(units, room));
                EXPECT_TRUE(buffer.untouched_from(length));
            }
        }
    }
}

// Header fields and the event name are cut the same way. Only the cases
// that header escaping leaves as they are: no escape pairs of their own.
TEST(format_cef_header, a_cut_text_ends_on_a_whole_character) {
    const pairs no_pairs(std::vector<std::string>{});
    for (const testing::unit_case &c : testing::unit_cases()) {
        if (c.raw != c.escaped) {
            continue;
        }
        const std::string text = testing::joined(c.raw);
        for (size_t room = 0; room <= text.size() + 1; room++) {
            SCOPED_TRACE(std::string(c.title) + ", room " + std::to_string(room));
            const std::string expected = testing::whole_units_within(c.raw, room);
            guarded_buffer field(room);
            const int64_t length = format_cef_header(field.data(), field.size, text.c_str());
            EXPECT_EQ(field.written(length), expected);
            EXPECT_TRUE(field.untouched_from(length));

            // As the event name, after the 27 bytes before it; the bytes a
            // cut leaves free go to the "|0|" that follows.
            if (room <= text.size()) {
                guarded_buffer event(PREFIX.size() + room);
                const int64_t event_length =
                    format_event(header_with_version("X"), event, text, no_pairs);
                EXPECT_EQ(event.written(event_length),
                          PREFIX + expected + std::string("|0|").substr(0, room - expected.size()));
            }
        }
    }
}

// A value cut inside a character ends the event there: the bytes it
// leaves free go to no later pair, though " n=" would fit them.
TEST(format_cef, a_cut_value_ends_the_event) {
    guarded_buffer buffer(46);  // 38 bytes up to "k=", "v" and a character, 3 left
    const int64_t length = format_event(header_with_version("X"), buffer, "radius",
                                        pairs({"k", "v\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "n", ""}));
    EXPECT_EQ(buffer.written(length), PREFIX + "radius|0|k=v\xf0\x9f\x98\x80");
    EXPECT_TRUE(buffer.untouched_from(length));
}

// The head a setup makes is copied only where it fits, and where it does
// the event is the one the fields give: at every room, for versions that
// escape, cut inside characters, or fill the whole text on their own.
TEST(format_cef, a_cached_head_gives_the_text_of_the_fields_at_every_room) {
    const std::vector<std::string> versions = {
        "1.0",
        "a|b\\c|",
        "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
        std::string(990, 'v') + "\xf0\x9f\x98\x80|",
        std::string(1100, 'v'),
    };
    const pairs extension({"user", "alice", "note", "a=b|c\\d"});
    for (const std::string &version : versions) {
        const std::string line = "version_zt=" + version;
        cef_header cached{};
        ASSERT_EQ(setup_cef_header(&cached, line.data(), line.size()), cef_setup_status::ok);
        cef_header fields = cached;
        fields.head = nullptr;
        for (size_t size = 0; size <= cached.head_length + 80; size++) {
            guarded_buffer from_head(size);
            guarded_buffer from_fields(size);
            const int64_t length = format_event(cached, from_head, "radius", extension);
            ASSERT_EQ(length, format_event(fields, from_fields, "radius", extension))
                << testing::printable(version) << " size " << size;
            ASSERT_EQ(from_head.written(length), from_fields.written(length))
                << testing::printable(version) << " size " << size;
            ASSERT_TRUE(from_head.untouched_from(length));
        }
        cleanup_cef_header(&cached);
    }
}

TEST(format_cef_value, non_positive_length_writes_nothing) {
    guarded_buffer buffer(8);
    EXPECT_EQ(format_cef_value(buffer.data(), buffer.size, "abc", 0), 0);
    EXPECT_EQ(format_cef_value(buffer.data(), buffer.size, "abc", -1), 0);
    EXPECT_TRUE(buffer.untouched_from(0));
}

}  // namespace
}  // namespace zt
