// SPDX-License-Identifier: MIT
// Where a CEF event that does not fit may end. A collector's CEF parser
// reads the extension as "key=value" pairs, each value running up to the
// next " key=": a cut inside a key or on the space before it glues a piece
// of the next key to the value before, and a cut right after "=" leaves a
// value that was never sent (an empty one, which common parsers reject at
// the end of an event). So a cut event ends either after a whole pair or
// inside a value, on a whole unit (see whole_unit.h) and after at least the
// value's first one: a pair whose value would start past the room is left
// out whole, with the space before it.
//
// The rules rely on what the formatter writes: header fields escape "\" and
// "|", so the header ends at the seventh "|" without a backslash before it;
// keys hold only key bytes (no space, no "=", no backslash); values escape
// "\" and "=", so an "=" without a backslash before it separates a key
// from its value.
#pragma once

#include <cstddef>

namespace zt {

// No such position.
constexpr size_t NO_POSITION = static_cast<size_t>(-1);

// Where the extension of the CEF text starts: just after the seventh
// unescaped "|" within its first `length` bytes; NO_POSITION when the
// header is not whole there.
size_t cef_extension_start(const char *text, size_t length);

// Where CEF text of `length` bytes ends when cut to `room` (less than
// `length`): on a whole unit, and in the extension only after a whole pair
// or inside a value, after its first unit.
size_t cef_cut_length(const char *text, size_t length, size_t room);

}  // namespace zt
