// SPDX-License-Identifier: MIT
#include "json_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt {

namespace {

// Builds JSON text in one growing heap buffer. Numbers, escapes and strings all end in append_raw,
// which asks reserve for room before it copies. A failed allocation sets a flag that turns every
// later append into a no-op, so callers can write a whole document and test `failed` once at the
// end. Strings are walked byte by byte, and whatever is not valid UTF-8 is replaced, so the output
// stays valid whatever the input.
constexpr size_t FIRST_CAPACITY = 1024;
const char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

// Makes room for `more` bytes past the current length by doubling: with 1000 bytes used and 2000
// to add, 1024 grows to 2048 and then 4096. Doubling keeps the number of reallocations small for
// long texts.
bool reserve(json_text *text, size_t more) {
    if (text->failed) {
        return false;
    }
    if (text->length + more <= text->capacity) {
        return true;
    }
    size_t capacity = text->capacity == 0 ? FIRST_CAPACITY : text->capacity;
    while (capacity < text->length + more) {
        capacity *= 2;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; `data` must still point to it for release_json_text.
    auto *grown = static_cast<char *>(realloc(text->data, capacity));
    if (grown == nullptr) {
        text->failed = true;
        return false;
    }
    text->data = grown;
    text->capacity = capacity;
    return true;
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0U) == 0x80U;
}

// The length of the valid UTF-8 sequence at `bytes` (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when it is none.
size_t valid_sequence_length(const unsigned char *bytes, size_t length) {
    // Reads the first byte before any length check, so the caller must pass at least one byte.
    const unsigned char lead = bytes[0];
    size_t needed = 0;
    // Only the second byte has a range that depends on the lead; later ones take the plain 0x80 to
    // 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        // After F0 a second byte below 90 is overlong; after F4 one above 8F passes U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (length < needed || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < needed; i++) {
        if (!continuation(bytes[i])) {
            return 0;
        }
    }
    return needed;
}

void append_escaped_byte(json_text *text, unsigned char byte) {
    switch (byte) {
        case '"':
            append_raw(text, "\\\"", 2);
            return;
        case '\\':
            append_raw(text, "\\\\", 2);
            return;
        case '\n':
            append_raw(text, "\\n", 2);
            return;
        case '\r':
            append_raw(text, "\\r", 2);
            return;
        case '\t':
            append_raw(text, "\\t", 2);
            return;
        default:
            break;
    }
    char escaped[sizeof "\\u0000"];
    snprintf(escaped, sizeof escaped, "\\u%04x", byte);
    append_raw(text, escaped, 6);
}

}  // namespace

void append_raw(json_text *text, const char *piece, size_t length) {
    // When no room can be had the piece is dropped whole, never copied in part.
    if (reserve(text, length)) {
        memcpy(text->data + text->length, piece, length);
        text->length += length;
    }
}

void append_raw(json_text *text, const char *piece) {
    append_raw(text, piece, strlen(piece));
}

void append_number(json_text *text, uint64_t number) {
    char digits[sizeof "18446744073709551615"];
    const int length =
        snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
    append_raw(text, digits, static_cast<size_t>(length));
}

void append_signed(json_text *text, long long number) {
    char digits[sizeof "-9223372036854775808"];
    const int length = snprintf(digits, sizeof digits, "%lld", number);
    append_raw(text, digits, static_cast<size_t>(length));
}

void append_string(json_text *text, const char *bytes, size_t length) {
    // Null differs from empty: null writes the bare word, an empty text writes two quotes.
    if (bytes == nullptr) {
        append_raw(text, "null", 4);
        return;
    }
    const auto *at = reinterpret_cast<const unsigned char *>(bytes);
    append_raw(text, "\"", 1);
    size_t i = 0;
    while (i < length) {
        const unsigned char byte = at[i];
        if (byte < 0x20 || byte == '"' || byte == '\\') {
            append_escaped_byte(text, byte);
            i++;
        } else if (byte < 0x80) {
            append_raw(text, bytes + i, 1);
            i++;
        } else if (const size_t sequence = valid_sequence_length(at + i, length - i);
                   sequence != 0) {
            append_raw(text, bytes + i, sequence);
            i += sequence;
        } else {
            // Skips one byte only, so what follows is examined afresh: in E2 82 followed by a
            // quote, both bytes are replaced and the quote is still escaped.
            append_raw(text, REPLACEMENT_CHARACTER, sizeof REPLACEMENT_CHARACTER - 1);
            i++;
        }
    }
    append_raw(text, "\"", 1);
}

void append_string(json_text *text, const char *zero_terminated) {
    append_string(text, zero_terminated, zero_terminated != nullptr ? strlen(zero_terminated) : 0);
}

// Resetting to zero also clears `failed`, so the text can be filled again, and a second release
// only frees null.
void release_json_text(json_text *text) {
    free(text->data);
    *text = json_text{};
}

}  // namespace zt
