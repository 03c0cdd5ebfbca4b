// SPDX-License-Identifier: MIT
// Where a cut text may end. A collector reads a datagram as CEF text in
// UTF-8: a cut after the first byte of an escape pair makes it read past
// the text, and a cut inside a character leaves it a broken one. A text is
// cut only between whole units: escape pairs, UTF-8 sequences, and single
// bytes otherwise. Only the bytes at the cut are looked at; bytes that
// start no sequence (continuation bytes without a lead, 0xC0, 0xC1, 0xF5
// to 0xFF) are units of their own, and so is a lead byte that no
// continuation byte follows.
#pragma once

#include <cstddef>

namespace zt {

// A byte that announces a sequence of 2 to 4 bytes: 0xC2 to 0xF4.
inline bool is_lead_byte(char byte) {
    return static_cast<unsigned char>(byte) - 0xC2U <= 0xF4U - 0xC2U;
}

// The bytes of the UTF-8 sequence that `text` starts with: a lead byte and
// the continuation bytes after it, up to as many as it announces and never
// past `length`; 1 for any other byte.
size_t sequence_length(const char *text, size_t length);

// The backslashes that end the first `length` bytes of `text`. In CEF text
// an odd run ends in the first byte of an escape pair, so the byte after it
// is escaped.
size_t trailing_backslashes(const char *text, size_t length);

// Where CEF text of `length` bytes, whose every backslash is half of an
// escape pair, ends when cut to `room` (less than `length`): `room` less a
// backslash that opens a pair, or less the start of a UTF-8 sequence that
// goes on past `room`. At most 3 bytes less.
size_t whole_units_length(const char *text, size_t length, size_t room);

}  // namespace zt
