// SPDX-License-Identifier: MIT
#include "cef.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "bounded_write.h"
#include "cef_cut.h"

namespace zt {

namespace {

// No unit is longer: an escape pair takes 2 bytes, a UTF-8 sequence 2 to 4.
// While this much room is left, every unit fits and needs no check.
constexpr size_t MAX_UNIT_LENGTH = 4;

// Whether the unit at the start of `text` (`length` bytes left) fits the
// room, a byte of it `written_length` bytes once escaped. Cold: only the
// last bytes of the room come here, and kept out of line it leaves the
// loops that call it small enough to inline.
[[gnu::cold]] bool unit_fits(size_t room, const char *text, size_t length, size_t written_length) {
    return unit_length(text, length, written_length) <= room;
}

// Header escaping over at most `max_length` bytes, stopping at a zero byte:
// the event name is a counted text that may still end early in a zero.
// Inlined wherever it is used: a call would cost about as much as a short
// header field.
[[gnu::always_inline]] inline size_t escape_header_text(char *buffer, size_t size, const char *text,
                                                        size_t max_length) {
    size_t written = 0;
    for (size_t i = 0; i < max_length && text[i] != '\0'; i++) {
        const char byte = text[i];
        if (byte == '\\' || byte == '|') {
            if (size - written < 2) {
                break;
            }
            buffer[written++] = '\\';
            buffer[written++] = byte;
        } else {
            if (size - written < MAX_UNIT_LENGTH &&
                !unit_fits(size - written, text + i, max_length - i, 1)) {
                break;
            }
            buffer[written++] = byte;
        }
    }
    return written;
}

// What one byte of an extension value becomes: itself, or a backslash and a
// letter. Both bytes are stored for every input byte and `length` says how
// many of them count, so the copy takes no branch per byte. Worked out
// rather than looked up: a table would be one more cache line that a row's
// send has usually pushed out by the time the next row formats.
struct value_byte {
    char text[2];
    uint8_t length;
};

value_byte value_byte_of(char byte) {
    const bool newline = byte == '\n';
    const bool carriage_return = byte == '\r';
    const bool escaped = byte == '\\' || byte == '=' || newline || carriage_return;
    const char letter = newline ? 'n' : (carriage_return ? 'r' : byte);
    return {{escaped ? '\\' : byte, letter}, static_cast<uint8_t>(1 + escaped)};
}

// Two stores of a byte each: copying the pair as one 2-byte word would read
// back the bytes just stored one by one, which the processor cannot
// forward and stalls on.
void put_both(char *out, const value_byte &byte) {
    out[0] = byte.text[0];
    out[1] = byte.text[1];
}

constexpr uint64_t EVERY_BYTE = 0x0101010101010101ULL;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

bool has_byte(uint64_t word, unsigned char byte) {
    const uint64_t matches = word ^ (EVERY_BYTE * byte);
    return ((matches - EVERY_BYTE) & ~matches & HIGH_BITS) != 0;
}

// True when none of the 8 bytes needs an escape: most values are plain
// text, copied a word at a time.
bool plain_word(uint64_t word) {
    return !(has_byte(word, '\\') || has_byte(word, '=') || has_byte(word, '\n') ||
             has_byte(word, '\r'));
}

// Escapes all `count` bytes; the caller guarantees 2 * count bytes of room,
// and that one more byte is written after these, over the stray second
// byte a plain byte leaves behind. Inlined in both its callers, the path
// of a value that fits above all.
[[gnu::always_inline]] inline size_t escape_value_with_room(char *out, const char *text,
                                                            size_t count) {
    size_t written = 0;
    size_t i = 0;
    for (; count - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
        uint64_t word = 0;
        memcpy(&word, text + i, sizeof word);
        if (plain_word(word)) {
            memcpy(out + written, &word, sizeof word);
            written += sizeof word;
            continue;
        }
        for (size_t k = i; k < i + sizeof word; k++) {
            const value_byte byte = value_byte_of(text[k]);
            put_both(out + written, byte);
            written += byte.length;
        }
    }
    for (; i < count; i++) {
        const value_byte byte = value_byte_of(text[i]);
        put_both(out + written, byte);
        written += byte.length;
    }
    return written;
}

// A text that may not fit: the bytes that leave the last 4 bytes of room go
// unchecked; then unit by unit, while the room lasts. The first checked
// byte covers the stray byte the fast copy may leave after its output, and
// after it any unit, a character the fast copy started included, fits.
// `*cut` tells whether units were left out.
size_t escape_value_in_room(char *buffer, size_t size, const char *text, size_t count, bool *cut) {
    const size_t half = size / 2;
    size_t written = 0;
    size_t i = 0;
    if (half > 2) {
        written = escape_value_with_room(buffer, text, half - 2);
        i = half - 2;
    }
    for (; i < count; i++) {
        const value_byte byte = value_byte_of(text[i]);
        if (size - written < MAX_UNIT_LENGTH &&
            !unit_fits(size - written, text + i, count - i, byte.length)) {
            break;
        }
        buffer[written] = byte.text[0];
        if (byte.length == 2) {
            buffer[written + 1] = byte.text[1];
        }
        written += byte.length;
    }
    *cut = i < count;
    return written;
}

// An extension value of `count` bytes (at least 1), whole or, with `*cut`
// set, its whole units that fit. Inlined in both callers, the path of a
// value that fits above all.
[[gnu::always_inline]] inline size_t escape_value(char *buffer, size_t size, const char *text,
                                                  size_t count, bool *cut) {
    if (count >= size / 2) {
        return escape_value_in_room(buffer, size, text, count, cut);
    }
    // Two bytes of room for every byte: the text fits whatever it holds. The
    // last byte is written on its own, so that no stray byte follows it.
    *cut = false;
    const size_t written = escape_value_with_room(buffer, text, count - 1);
    const value_byte last = value_byte_of(text[count - 1]);
    buffer[written] = last.text[0];
    if (last.length == 2) {
        buffer[written + 1] = last.text[1];
    }
    return written + last.length;
}

// The bytes CEF parsers take in a key: letters, digits, "_" and ".". CEF
// has no escaping in keys, and a space, "=" or any other byte in one makes
// parsers split the pair elsewhere or reject the event. Worked out rather
// than looked up, like the value bytes.
bool is_key_byte(char byte) {
    const unsigned code = static_cast<unsigned char>(byte);
    return (code | 0x20U) - 'a' < 26U || code - '0' < 10U || code == '_' || code == '.';
}

// A key of `length` bytes into as much room: every other byte becomes "_".
void write_key(char *out, const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        out[i] = is_key_byte(text[i]) ? text[i] : '_';
    }
}

// SQL NULL arrives as a null pointer whose length entry means nothing.
int32_t counted_length(const char *text, unsigned long length) {
    if (text == nullptr) {
        return 0;
    }
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

// The call's pairs as cut_extension walks them: keys and values in turn, a
// pair without a key left out. Pointers rather than an index and a count:
// fewer values for the row's loop to keep in registers.
struct argument_pairs {
    const char *const *args;  // the next pair's key, then its value
    const unsigned long *lengths;
    const char *const *args_end;
    const char *key;  // the pair stepped to
    size_t key_length;
    const char *value;
    size_t value_length;
};

argument_pairs pairs_of(const char *const *args, const unsigned long *lengths, int32_t count) {
    return {args, lengths, count > 0 ? args + count : args, nullptr, 0, nullptr, 0};
}

[[gnu::always_inline]] inline bool next_pair(argument_pairs *pairs) {
    while (pairs->args_end - pairs->args >= 2) {
        const char *const *pair = pairs->args;
        const unsigned long *lengths = pairs->lengths;
        pairs->args += 2;
        pairs->lengths += 2;
        const auto key_length = static_cast<size_t>(counted_length(pair[0], lengths[0]));
        if (key_length == 0) {
            continue;  // nothing a parser could take for a key
        }
        pairs->key = pair[0];
        pairs->key_length = key_length;
        pairs->value = pair[1];
        pairs->value_length = static_cast<size_t>(counted_length(pair[1], lengths[1]));
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline size_t lead_length(const argument_pairs &pairs, bool first) {
    return (first ? 0 : 1) + pairs.key_length + 1;
}

[[gnu::always_inline]] inline size_t first_unit_length(const argument_pairs &pairs) {
    if (pairs.value_length == 0) {
        return 0;
    }
    return unit_length(pairs.value, pairs.value_length, value_byte_of(pairs.value[0]).length);
}

[[gnu::always_inline]] inline size_t put_pair(char *out, size_t room, const argument_pairs &pairs,
                                              bool first, bool *cut) {
    size_t pos = 0;
    if (!first) {
        out[pos++] = ' ';
    }
    write_key(out + pos, pairs.key, pairs.key_length);
    pos += pairs.key_length;
    out[pos++] = '=';
    if (pairs.value_length == 0) {
        return pos;
    }
    return pos + escape_value(out + pos, room - pos, pairs.value, pairs.value_length, cut);
}

}  // namespace

int64_t format_cef_header(char *buffer, size_t size, const char *text) {
    return static_cast<int64_t>(escape_header_text(buffer, size, text, SIZE_MAX));
}

int64_t format_cef_value(char *buffer, size_t size, const char *text, int32_t length) {
    if (length <= 0) {
        return 0;
    }
    bool cut = false;
    return static_cast<int64_t>(
        escape_value(buffer, size, text, static_cast<size_t>(length), &cut));
}

int64_t format_cef_head(const cef_header &header, char *buffer, size_t size) {
    size_t pos = 0;
    pos += write_bytes(buffer + pos, size - pos, "CEF:", 4);
    pos += write_decimal(buffer + pos, size - pos, header.cef_version);
    pos += write_char(buffer + pos, size - pos, '|');
    const char *const fields[] = {header.vendor, header.product, header.version,
                                  header.event_class_id};
    for (const char *field : fields) {
        pos += static_cast<size_t>(format_cef_header(buffer + pos, size - pos, field));
        pos += write_char(buffer + pos, size - pos, '|');
    }
    return static_cast<int64_t>(pos);
}

int64_t format_cef(const cef_header &header, char *buffer, size_t size, const char *name,
                   unsigned long name_length, const char *const *args, const unsigned long *lengths,
                   int32_t count) {
    // A head that fits is the one the fields would make: every piece of it
    // is written whole while the room lasts.
    size_t pos = 0;
    if (header.head != nullptr && header.head_length <= size) {
        memcpy(buffer, header.head, header.head_length);
        pos = header.head_length;
    } else {
        pos = static_cast<size_t>(format_cef_head(header, buffer, size));
    }
    if (name != nullptr) {
        pos += escape_header_text(buffer + pos, size - pos, name, name_length);
    }
    pos += write_char(buffer + pos, size - pos, '|');
    pos += write_decimal(buffer + pos, size - pos, header.severity);
    pos += write_char(buffer + pos, size - pos, '|');
    // The pairs, while they fit, by the rule every cut of an event follows.
    argument_pairs pairs = pairs_of(args, lengths, count);
    pos += cut_extension(buffer + pos, size - pos, &pairs);
    return static_cast<int64_t>(pos);
}

}  // namespace zt
