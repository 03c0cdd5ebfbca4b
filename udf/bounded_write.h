// SPDX-License-Identifier: MIT
// Pieces written into the free part of a caller's buffer, cut to the room
// that is left. Shared by the CEF formatter and the syslog framing, whose
// rules cut texts byte-wise and numbers to their leading digits.
#pragma once

#include <cstddef>
#include <cstring>

namespace zt {

// Copies at most `room` of the `length` bytes; returns the bytes written.
// Inline: every event makes a dozen of these calls, most of a byte or two.
inline size_t write_bytes(char *out, size_t room, const char *text, size_t length) {
    const size_t count = length < room ? length : room;
    if (count != 0) {
        memcpy(out, text, count);
    }
    return count;
}

// One byte, if there is room for it.
inline size_t write_char(char *out, size_t room, char byte) {
    if (room == 0) {
        return 0;
    }
    *out = byte;
    return 1;
}

// Writes `value` in signed decimal, cut to its leading characters that fit.
size_t write_decimal(char *out, size_t room, int value);

}  // namespace zt
