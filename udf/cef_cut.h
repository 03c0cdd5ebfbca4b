// SPDX-License-Identifier: MIT
// Where a CEF event that does not fit may end: the one rule of both cuts
// an event can meet, the formatter's as it writes the event into the room
// it has, and the frame's as it copies finished CEF text into the room
// behind its head.
//
// A collector reads a datagram as CEF text in UTF-8: a cut after the first
// byte of an escape pair makes it read past the text, and a cut inside a
// character leaves it a broken one. Its CEF parser reads the extension as
// "key=value" pairs, each value running up to the next " key=": a cut
// inside a key or on the space before it glues a piece of the next key to
// the value before, and a cut right after "=" leaves a value that was never
// sent (an empty one, which common parsers reject at the end of an event).
// So a cut event ends on a whole unit (an escape pair, a UTF-8 sequence or
// a single byte), and in the extension either after a whole pair or inside
// a value, after at least the value's first unit: a pair whose value would
// start past the room is left out whole, with the space before it.
//
// Both cuts walk the extension with cut_extension and measure units with
// unit_length: the formatter over the call's arguments (cef.cc), the frame
// over the pairs it reads back from the text (put_cef_text).
#pragma once

#include <cstddef>

namespace zt {

// ---- Units ----
//
// Only the bytes at a cut are looked at: bytes that start no sequence
// (continuation bytes without a lead, 0xC0, 0xC1, 0xF5 to 0xFF) are units
// of their own, and so is a lead byte that no continuation byte follows.

// A byte that announces a sequence of 2 to 4 bytes: 0xC2 to 0xF4.
inline bool is_lead_byte(char byte) {
    return static_cast<unsigned char>(byte) - 0xC2U <= 0xF4U - 0xC2U;
}

// The bytes of the UTF-8 sequence that `text` starts with: a lead byte and
// the continuation bytes after it, up to as many as it announces and never
// past `length`; 1 for any other byte.
size_t sequence_length(const char *text, size_t length);

// The bytes that the unit `text` starts with (`length` bytes left) takes in
// CEF text: a lead byte its whole sequence; any other byte `width`, what
// its escaping makes of it (1, or 2 for an escape pair).
inline size_t unit_length(const char *text, size_t length, size_t width) {
    return is_lead_byte(text[0]) ? sequence_length(text, length) : width;
}

// ---- Pairs ----

// The extension of one event written into `room` bytes at `out` while its
// pairs fit: a pair goes in with its lead (the space before it, its key and
// "=") and its value's first unit, or the event ends before it; a value
// that does not fit ends on its last whole unit, and the event with it.
// Returns the bytes written.
//
// `pairs` says what the pairs are, through these functions of its record:
//   next_pair(pairs)                  steps to the next pair, false after the last;
//   lead_length(*pairs, first)        the bytes of its lead, `first` when no pair
//                                     went in before it;
//   first_unit_length(*pairs)         the bytes of its value's first unit, 0 for
//                                     an empty value;
//   put_pair(out, room, *pairs, first, &cut)
//                                     writes its lead and as much of its value as
//                                     fits in whole units, where the lead and the
//                                     first unit fit, and sets `cut` when units
//                                     were left out.
// Inlined into both cuts: the formatter's is the path of every row.
template <typename pair_source>
[[gnu::always_inline]] inline size_t cut_extension(char *out, size_t room, pair_source *pairs) {
    size_t written = 0;
    while (next_pair(pairs)) {
        const bool first = written == 0;
        if (room - written < lead_length(*pairs, first) + first_unit_length(*pairs)) {
            break;
        }
        bool cut = false;
        written += put_pair(out + written, room - written, *pairs, first, &cut);
        if (cut) {
            break;
        }
    }
    return written;
}

// ---- Finished text ----

// CEF text of `length` bytes copied into `room` bytes at `out`: whole when
// it fits, else up to where the rule lets it end. The text is read as the
// formatter writes it: header fields escape "\" and "|", so the header ends
// at the seventh "|" without a backslash before it; keys hold only key
// bytes (no space, no "=", no backslash); values escape "\" and "=", so an
// "=" without a backslash before it ends a key, whose pair starts at the
// space before it. A header that does not fit, or text without one, ends
// on its last whole unit that fits. Returns the bytes written.
size_t put_cef_text(char *out, size_t room, const char *text, size_t length);

}  // namespace zt
