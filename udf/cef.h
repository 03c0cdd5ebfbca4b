// SPDX-License-Identifier: MIT
// One event in ArcSight Common Event Format, written into a buffer that the
// caller owns. Nothing here allocates or fails: whatever does not fit is cut
// off, and each function returns the bytes it wrote (never more than `size`,
// no terminating zero).
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_records.h"

namespace zt {

// One event's CEF text is cut to this many bytes before it is framed.
constexpr size_t CEF_TEXT_SIZE = 1024;

// "CEF:0|vendor|product|version|class|name|severity|k=v k=v". `name` is read
// up to its first zero byte and never past `name_length` bytes. `args` and
// `lengths` hold `count` counted texts, keys and values in turn; a null text
// (SQL NULL) reads as empty whatever its length says.
//
// A key keeps its letters, digits, "_" and "."; every other byte becomes
// "_", and a pair with an empty key is left out. An event that does not fit
// ends as cef_cut.h says (its pairs go through cut_extension): after a
// whole pair or inside a value, after its first unit; never in a key, on a
// separator or right after "=". A pair whose value would start past the
// room is left out with the space before it, and the event ends there.
int64_t format_cef(const cef_header &header, char *buffer, size_t size, const char *name,
                   unsigned long name_length, const char *const *args, const unsigned long *lengths,
                   int32_t count);

// What every event of `header` starts with: "CEF:0|vendor|product|version|
// class|", cut like the whole text. format_cef copies `header.head` when it
// holds this whole and fits, and writes it itself otherwise.
int64_t format_cef_head(const cef_header &header, char *buffer, size_t size);

// Whether a head of `length` bytes that format_cef_head wrote into `size`
// bytes is whole: a cut leaves less room unused than the longest unit, so
// a head that ends further from the end was not cut.
constexpr bool cef_head_is_whole(size_t length, size_t size) {
    return length + 4 <= size;
}

// A header field: backslash and vertical bar are escaped with a backslash.
// Cut like an extension value below. format_cef_head writes each field of
// the head with it; format_cef escapes the event's name the same way.
int64_t format_cef_header(char *buffer, size_t size, const char *text);

// An extension value: backslash, "=", newline and carriage return are
// escaped; every other byte (zero bytes included) is copied. A text that
// does not fit ends on a whole unit: an escape pair or a UTF-8 sequence (a
// lead byte and the continuation bytes that follow it) is written whole or
// not at all, and the bytes it leaves free go to the next piece.
//
// Test seam: format_cef escapes each value with the same code, inlined
// there because a row formats every value through it and needs to know
// whether it was cut; the unit tests sweep rooms over this entry of it.
int64_t format_cef_value(char *buffer, size_t size, const char *text, int32_t length);

}  // namespace zt
