// Pieces written into the free part of a caller's buffer, cut to the room
// that is left. Shared by the CEF formatter and the syslog framing, whose
// rules cut texts byte-wise and numbers to their leading digits.
#pragma once

#include <cstddef>

namespace zt {

// Copies at most `room` of the `length` bytes; returns the bytes written.
size_t write_bytes(char *out, size_t room, const char *text, size_t length);

// Writes `value` in signed decimal, cut to its leading characters that fit.
size_t write_decimal(char *out, size_t room, int value);

}  // namespace zt
