// SPDX-License-Identifier: MIT
// The CEF formatter and the syslog framing on arbitrary header texts, event
// names, key/value pairs and buffer sizes from 0 to 2048. Each writes into a
// buffer followed by a guard region; the result must not exceed the size,
// nothing from the result on (guard included) may change, and the bytes
// written must be what the reference formatter below gives.
//
// The reference builds the same text the slow way: one piece after the
// other into a string that holds at most `size` bytes, each piece cut by
// its own rule. Header texts are cut between whole units: the text is split
// into escape pairs, UTF-8 sequences (a lead byte 0xC2 to 0xF4 and the
// continuation bytes after it, up to as many as it announces) and single
// bytes, and a unit goes in whole or not at all. A key keeps letters,
// digits, "_" and "." and has every other byte replaced by "_"; a pair
// without a key is left out. A pair goes in with its space, key, "=" and
// at least the first unit of its value, or not at all, and then the event
// ends; a value that does not fit ends on its last whole unit, and the
// event with it. The frame cuts the event by the same rules, from the
// pieces the reference made it of.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cef.h"
#include "header_records.h"
#include "row.h"
#include "syslog_frame.h"

namespace zt {

namespace {

constexpr size_t MAX_SIZE = 2048;
constexpr size_t GUARD_SIZE = 64;
constexpr char GUARD_BYTE = '\x5a';
constexpr int MAX_PAIRS = 8;

// ---- the reference ----

struct bounded_text {
    std::string bytes;
    size_t size;
};

size_t room(const bounded_text &out) {
    return out.size - out.bytes.size();
}

// Texts, numbers and fixed pieces: as many leading bytes as there is room.
void put_plain(bounded_text *out, const std::string &piece) {
    for (const char byte : piece) {
        if (room(*out) == 0) {
            return;
        }
        out->bytes += byte;
    }
}

// A whole unit, or nothing: the text ends at the first unit that does not
// fit, leaving its room for the next piece.
bool put_unit(bounded_text *out, const std::string &unit) {
    if (room(*out) < unit.size()) {
        return false;
    }
    out->bytes += unit;
    return true;
}

size_t utf8_announced_length(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return 4;
    }
    return 1;
}

// The UTF-8 sequence that starts at `at`, as far as its continuation bytes
// go; a single byte for anything else.
std::string utf8_unit(const std::string &text, size_t at) {
    const size_t announced = utf8_announced_length(static_cast<unsigned char>(text[at]));
    size_t end = at + 1;
    while (end < text.size() && end - at < announced &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        end++;
    }
    return text.substr(at, end - at);
}

// An escaped text: each byte by its escape rule, each UTF-8 sequence
// unchanged, unit by unit.
using escape_rule = std::string (*)(char byte);

void put_escaped(bounded_text *out, const std::string &text, escape_rule escape) {
    for (size_t at = 0; at < text.size();) {
        std::string unit = utf8_unit(text, at);
        at += unit.size();
        if (unit.size() == 1) {
            unit = escape(unit[0]);
        }
        if (!put_unit(out, unit)) {
            return;
        }
    }
}

// CEF text, as the frame's message: a backslash and the byte after it are
// one unit.
void put_cef_text(bounded_text *out, const std::string &text) {
    for (size_t at = 0; at < text.size();) {
        const std::string unit = text[at] == '\\' ? text.substr(at, 2) : utf8_unit(text, at);
        at += unit.size();
        if (!put_unit(out, unit)) {
            return;
        }
    }
}

std::string header_escape(char byte) {
    if (byte == '\\' || byte == '|') {
        return std::string("\\") + byte;
    }
    return std::string(1, byte);
}

std::string extension_escape(char byte) {
    switch (byte) {
        case '\\':
            return "\\\\";
        case '=':
            return "\\=";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        default:
            return std::string(1, byte);
    }
}

// A counted text as the database server hands it: null for SQL NULL.
struct counted_text {
    std::unique_ptr<char[]> bytes;  // exactly `length` bytes, so reads past them are caught
    unsigned long length;
    bool null;
};

std::string as_string(const counted_text &text) {
    if (text.null) {
        return "";
    }
    return {text.bytes.get(), text.length};
}

std::string up_to_zero(const std::string &text) {
    return text.substr(0, text.find('\0'));
}

// A key as the formatter writes it.
std::string reference_key(const std::string &key) {
    static const std::string KEPT =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.";
    std::string written;
    for (const char byte : key) {
        written += KEPT.find(byte) != std::string::npos ? byte : '_';
    }
    return written;
}

// The units of an escaped value: escape pairs, UTF-8 sequences, bytes.
std::vector<std::string> value_units(const std::string &value) {
    std::vector<std::string> units;
    for (size_t at = 0; at < value.size();) {
        std::string unit = utf8_unit(value, at);
        at += unit.size();
        units.push_back(unit.size() == 1 ? extension_escape(unit[0]) : unit);
    }
    return units;
}

// An event as the reference writes it: the header, then the pairs that
// went in, each its space, key and "=" and the units of its value written.
struct reference_pair {
    std::string lead;
    std::vector<std::string> units;
};

struct reference_event {
    std::string header;
    std::vector<reference_pair> pairs;
};

std::string text_of(const reference_event &event) {
    std::string text = event.header;
    for (const reference_pair &pair : event.pairs) {
        text += pair.lead;
        for (const std::string &unit : pair.units) {
            text += unit;
        }
    }
    return text;
}

// Puts the pairs into `out`: each with its lead and first unit, or none
// from there on; a value that does not fit whole ends the event.
void put_pairs(bounded_text *out, const std::vector<reference_pair> &pairs,
               std::vector<reference_pair> *written) {
    for (const reference_pair &pair : pairs) {
        const size_t first = pair.units.empty() ? 0 : pair.units[0].size();
        if (room(*out) < pair.lead.size() + first) {
            return;
        }
        out->bytes += pair.lead;
        reference_pair kept{pair.lead, {}};
        bool whole = true;
        for (const std::string &unit : pair.units) {
            if (!put_unit(out, unit)) {
                whole = false;
                break;
            }
            kept.units.push_back(unit);
        }
        if (written != nullptr) {
            written->push_back(kept);
        }
        if (!whole) {
            return;
        }
    }
}

reference_event reference_cef(const zt::cef_header &header, size_t size, const counted_text &name,
                              const std::vector<counted_text> &args) {
    bounded_text out{"", size};
    put_plain(&out, "CEF:");
    put_plain(&out, std::to_string(header.cef_version));
    put_plain(&out, "|");
    const char *const fields[] = {header.vendor, header.product, header.version,
                                  header.event_class_id};
    for (const char *field : fields) {
        put_escaped(&out, field, header_escape);
        put_plain(&out, "|");
    }
    put_escaped(&out, up_to_zero(as_string(name)), header_escape);
    put_plain(&out, "|");
    put_plain(&out, std::to_string(header.severity));
    put_plain(&out, "|");
    reference_event event{out.bytes, {}};
    std::vector<reference_pair> pairs;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string key = as_string(args[i]);
        if (key.empty()) {
            continue;
        }
        pairs.push_back({(pairs.empty() ? "" : " ") + reference_key(key) + "=",
                         value_units(as_string(args[i + 1]))});
    }
    put_pairs(&out, pairs, &event.pairs);
    return event;
}

std::string reference_syslog(const zt::syslog_header &header, size_t size,
                             const std::string &timestamp, const reference_event &message) {
    if (size < 5) {
        return "";
    }
    bounded_text out{"", size};
    put_plain(&out, "<" + std::to_string(header.facility * 8 | header.priority) + ">");
    put_plain(&out, timestamp + " " + header.host + " " + header.app);
    if (header.pid > 0) {
        put_plain(&out, "[" + std::to_string(header.pid) + "]");
    }
    put_plain(&out, ": ");
    if (room(out) < message.header.size()) {
        put_cef_text(&out, message.header);
        return out.bytes;
    }
    out.bytes += message.header;
    put_pairs(&out, message.pairs, nullptr);
    return out.bytes;
}

// ---- the input ----

counted_text take_counted(FuzzedDataProvider *input, size_t max_length) {
    counted_text text;
    text.null = input->ConsumeBool();
    const std::string bytes = input->ConsumeRandomLengthString(max_length);
    text.length = bytes.size();
    text.bytes = std::make_unique<char[]>(bytes.size());
    memcpy(text.bytes.get(), bytes.data(), bytes.size());
    return text;
}

// ---- the checks ----

void fail(const char *what, const std::string &expected, const std::string &got) {
    fprintf(stderr, "event text fuzzer: %s\n expected %zu bytes: ", what, expected.size());
    fwrite(expected.data(), 1, expected.size(), stderr);
    fprintf(stderr, "\n got %zu bytes: ", got.size());
    fwrite(got.data(), 1, got.size(), stderr);
    fputc('\n', stderr);
    abort();
}

struct guarded_buffer {
    std::vector<char> bytes;
    size_t size;
};

guarded_buffer make_guarded(size_t size) {
    return {std::vector<char>(size + GUARD_SIZE, GUARD_BYTE), size};
}

std::string check_written(const char *what, const guarded_buffer &buffer, int64_t result,
                          const std::string &expected) {
    if (result < 0 || static_cast<uint64_t>(result) > buffer.size) {
        fail(what, expected, "(result out of range: " + std::to_string(result) + ")");
    }
    for (size_t i = static_cast<size_t>(result); i < buffer.bytes.size(); i++) {
        if (buffer.bytes[i] != GUARD_BYTE) {
            fail(what, expected, "(a byte at or after the result was written)");
        }
    }
    std::string written(buffer.bytes.data(), static_cast<size_t>(result));
    if (written != expected) {
        fail(what, expected, written);
    }
    return written;
}

// One input: the whole check.
int check_event_text(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t cef_size = input.ConsumeIntegralInRange<size_t>(0, MAX_SIZE);
    const size_t frame_size = input.ConsumeIntegralInRange<size_t>(0, MAX_SIZE);

    std::string vendor = input.ConsumeRandomLengthString(64);
    std::string product = input.ConsumeRandomLengthString(64);
    std::string version = input.ConsumeRandomLengthString(64);
    std::string event_class_id = input.ConsumeRandomLengthString(16);
    zt::cef_header cef{};
    cef.vendor = vendor.data();
    cef.product = product.data();
    cef.version = version.data();
    cef.event_class_id = event_class_id.c_str();
    cef.severity = input.ConsumeIntegral<int32_t>();
    cef.cef_version = input.ConsumeIntegral<int32_t>();

    std::string host = input.ConsumeRandomLengthString(300);
    std::string app = input.ConsumeRandomLengthString(300);
    const std::string timestamp = input.ConsumeRandomLengthString(32);
    zt::syslog_header frame{};
    frame.facility = input.ConsumeIntegralInRange(0, 23);
    frame.priority = input.ConsumeIntegralInRange(0, 7);
    frame.pid = input.ConsumeIntegral<int32_t>();
    frame.host = host.data();
    frame.app = app.data();

    const counted_text name = take_counted(&input, 300);
    const int pairs = input.ConsumeIntegralInRange(0, MAX_PAIRS);
    std::vector<counted_text> args;
    args.reserve(2 * static_cast<size_t>(pairs));
    for (int i = 0; i < 2 * pairs; i++) {
        args.push_back(take_counted(&input, 1200));
    }
    std::vector<const char *> arg_texts;
    std::vector<unsigned long> arg_lengths;
    for (const counted_text &arg : args) {
        arg_texts.push_back(arg.null ? nullptr : arg.bytes.get());
        arg_lengths.push_back(arg.length);
    }

    guarded_buffer cef_buffer = make_guarded(cef_size);
    const int64_t cef_length = zt::format_cef(cef, cef_buffer.bytes.data(), cef_size,
                                              name.null ? nullptr : name.bytes.get(), name.length,
                                              arg_texts.data(), arg_lengths.data(), 2 * pairs);
    const reference_event expected_event = reference_cef(cef, cef_size, name, args);
    const std::string event =
        check_written("format_cef", cef_buffer, cef_length, text_of(expected_event));

    // The frame carries the event as its message, as the row function sends
    // it; in a block of its own length, so that reads past it are caught.
    std::unique_ptr<char[]> message = std::make_unique<char[]>(event.size());
    memcpy(message.get(), event.data(), event.size());
    // Texts in the syslog header are zero-terminated: a zero byte ends them.
    const std::string timestamp_text = up_to_zero(timestamp);
    guarded_buffer frame_buffer = make_guarded(frame_size);
    const int64_t frame_length =
        zt::format_syslog_msg(frame_buffer.bytes.data(), frame_size, frame, timestamp_text.c_str(),
                              message.get(), static_cast<int32_t>(event.size()));
    check_written("format_syslog_msg", frame_buffer, frame_length,
                  reference_syslog(frame, frame_size, timestamp_text, expected_event));

    // As a row makes it: both heads made once, as the setup makes them, and
    // the event formatted behind the frame's head in one pass.
    char cef_head[zt::CEF_TEXT_SIZE];
    const auto cef_head_length =
        static_cast<size_t>(zt::format_cef_head(cef, cef_head, sizeof cef_head));
    if (zt::cef_head_is_whole(cef_head_length, sizeof cef_head)) {
        cef.head = cef_head;
        cef.head_length = cef_head_length;
    }
    guarded_buffer cached_buffer = make_guarded(cef_size);
    const int64_t cached_length = zt::format_cef(
        cef, cached_buffer.bytes.data(), cef_size, name.null ? nullptr : name.bytes.get(),
        name.length, arg_texts.data(), arg_lengths.data(), 2 * pairs);
    check_written("format_cef with the head made once", cached_buffer, cached_length, event);

    char frame_head[zt::FRAME_SIZE];
    frame.frame_head_length = static_cast<size_t>(
        zt::format_syslog_msg(frame_head, sizeof frame_head, frame, "", nullptr, 0));
    frame.frame_head = frame_head;
    guarded_buffer datagram = make_guarded(zt::EVENT_BUFFER_SIZE);
    const size_t datagram_length = zt::format_event_datagram(
        cef, frame, timestamp_text.c_str(), name.null ? nullptr : name.bytes.get(), name.length,
        arg_texts.data(), arg_lengths.data(), 2 * pairs, datagram.bytes.data());
    if (datagram_length > zt::DATAGRAM_BUFFER_SIZE) {
        fail("format_event_datagram", "(at most one datagram)", std::to_string(datagram_length));
    }
    // The CEF text goes on past a datagram that cuts it, but never past
    // the buffer.
    const std::string expected =
        reference_syslog(frame, zt::DATAGRAM_BUFFER_SIZE, timestamp_text,
                         reference_cef(cef, zt::CEF_BUFFER_SIZE, name, args));
    const std::string sent(datagram.bytes.data(), datagram_length);
    if (sent != expected) {
        fail("format_event_datagram", expected, sent);
    }
    for (size_t i = zt::EVENT_BUFFER_SIZE; i < datagram.bytes.size(); i++) {
        if (datagram.bytes[i] != GUARD_BYTE) {
            fail("format_event_datagram", expected, "(a byte after the buffer was written)");
        }
    }
    return 0;
}

}  // namespace
}  // namespace zt

// libFuzzer finds its entry point by name: global, with C linkage.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return zt::check_event_text(data, size);
}
