// SPDX-License-Identifier: MIT
#include "cef_cut.h"

#include <cstring>

namespace zt {

namespace {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

size_t announced_length(unsigned char lead) {
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

// "CEF:0|vendor|product|version|class|name|severity|": the bars that end
// the header.
constexpr int HEADER_BARS = 7;

// No such position.
constexpr size_t NO_POSITION = static_cast<size_t>(-1);

// Where the extension of the CEF text starts: just after the seventh
// unescaped "|"; NO_POSITION when the text has no whole header.
size_t extension_start(const char *text, size_t length) {
    int bars = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\') {
            i++;  // the escaped byte
        } else if (text[i] == '|' && ++bars == HEADER_BARS) {
            return i + 1;
        }
    }
    return NO_POSITION;
}

// The unit that `text` starts with in CEF text: a backslash and the byte it
// escapes, a UTF-8 sequence, or a byte.
size_t text_unit_length(const char *text, size_t length) {
    const size_t width = text[0] == '\\' && length > 1 ? 2 : 1;
    return unit_length(text, length, width);
}

// The whole units of `length` bytes of CEF text that fit `room`, copied.
size_t put_units(char *out, size_t room, const char *text, size_t length) {
    size_t fitting = 0;
    while (fitting < length) {
        const size_t unit = text_unit_length(text + fitting, length - fitting);
        if (unit > room - fitting) {
            break;
        }
        fitting += unit;
    }
    memcpy(out, text, fitting);
    return fitting;
}

// The first "=" at or after `from`, a unit's start, that ends a key: one a
// backslash does not escape. `length` when there is none.
size_t next_separator(const char *text, size_t from, size_t length) {
    for (size_t i = from; i < length; i++) {
        if (text[i] == '\\') {
            i++;
        } else if (text[i] == '=') {
            return i;
        }
    }
    return length;
}

// The extension's pairs, read back from the text one after the other.
struct text_pairs {
    const char *text;  // the extension
    size_t length;
    // The pair read last: where it starts (its space, or its key for the
    // first), where its value starts, and where it ends.
    size_t start;
    size_t value;
    size_t end;
};

// Where the value that starts at `value` ends: at the space before the next
// key, which is the last space before the "=" that ends that key; at the
// end of the text after the last pair.
size_t value_end(const char *text, size_t value, size_t length) {
    size_t from = value;
    while (from < length) {
        const size_t separator = next_separator(text, from, length);
        if (separator == length) {
            break;
        }
        const void *space = memrchr(text + from, ' ', separator - from);
        if (space != nullptr) {
            return static_cast<size_t>(static_cast<const char *>(space) - text);
        }
        from = separator + 1;  // an "=" no key stands before: part of the value
    }
    return length;
}

bool next_pair(text_pairs *pairs) {
    if (pairs->end == pairs->length) {
        return false;
    }
    pairs->start = pairs->end;
    const size_t separator = next_separator(pairs->text, pairs->start, pairs->length);
    // Text without a key's "=" is read as a value: it ends on whole units.
    pairs->value = separator != pairs->length ? separator + 1 : pairs->start;
    pairs->end = value_end(pairs->text, pairs->value, pairs->length);
    return true;
}

// The text holds the space before a pair, so `first` changes nothing.
size_t lead_length(const text_pairs &pairs, bool /*first*/) {
    return pairs.value - pairs.start;
}

size_t first_unit_length(const text_pairs &pairs) {
    return pairs.value != pairs.end
               ? text_unit_length(pairs.text + pairs.value, pairs.end - pairs.value)
               : 0;
}

size_t put_pair(char *out, size_t room, const text_pairs &pairs, bool /*first*/, bool *cut) {
    const char *start = pairs.text + pairs.start;
    const size_t length = pairs.end - pairs.start;
    if (length <= room) {
        memcpy(out, start, length);
        return length;
    }
    const size_t lead = pairs.value - pairs.start;
    memcpy(out, start, lead);
    *cut = true;
    return lead +
           put_units(out + lead, room - lead, pairs.text + pairs.value, pairs.end - pairs.value);
}

}  // namespace

size_t sequence_length(const char *text, size_t length) {
    if (!is_lead_byte(text[0])) {
        return 1;
    }
    const size_t announced = announced_length(static_cast<unsigned char>(text[0]));
    const size_t limit = announced < length ? announced : length;
    size_t bytes = 1;
    while (bytes < limit && is_continuation(text[bytes])) {
        bytes++;
    }
    return bytes;
}

// In a row only the frame's second cut comes here, for an event whose
// header may not fit behind the frame's head, so the pairs are read back
// from the text rather than handed down from the formatter.
size_t put_cef_text(char *out, size_t room, const char *text, size_t length) {
    if (length <= room) {
        memcpy(out, text, length);
        return length;
    }
    const size_t extension = extension_start(text, length);
    if (extension == NO_POSITION || extension > room) {
        return put_units(out, room, text, length);
    }
    memcpy(out, text, extension);
    text_pairs pairs{text + extension, length - extension, 0, 0, 0};
    return extension + cut_extension(out + extension, room - extension, &pairs);
}

}  // namespace zt
