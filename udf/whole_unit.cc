// SPDX-License-Identifier: MIT
#include "whole_unit.h"

#include <cstdint>
#include <cstring>

namespace zt {

namespace {

constexpr size_t MAX_CONTINUATION_BYTES = 3;

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

size_t announced_length(unsigned char lead) {
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

constexpr uint64_t EIGHT_BACKSLASHES = 0x5C5C5C5C5C5C5C5CULL;
constexpr size_t RUN_BLOCK = 4 * sizeof(uint64_t);

// Zero when the 8 bytes at `bytes` are all backslashes.
uint64_t other_than_backslashes(const char *bytes) {
    uint64_t word = 0;
    memcpy(&word, bytes, sizeof word);
    return word ^ EIGHT_BACKSLASHES;
}

bool all_backslashes(const char *bytes) {
    return other_than_backslashes(bytes) == 0;
}

}  // namespace

// A value of backslashes only is escaped into a run as long as the buffer,
// so the run is measured 32, then 8 bytes at a time.
size_t trailing_backslashes(const char *text, size_t length) {
    size_t run = 0;
    while (length - run >= RUN_BLOCK) {
        const char *block = text + length - run - RUN_BLOCK;
        // One test for the four words, without a branch per word.
        if ((other_than_backslashes(block) | other_than_backslashes(block + 8) |
             other_than_backslashes(block + 16) | other_than_backslashes(block + 24)) != 0) {
            break;
        }
        run += RUN_BLOCK;
    }
    while (length - run >= sizeof(uint64_t) &&
           all_backslashes(text + length - run - sizeof(uint64_t))) {
        run += sizeof(uint64_t);
    }
    while (run < length && text[length - run - 1] == '\\') {
        run++;
    }
    return run;
}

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

size_t whole_units_length(const char *text, size_t length, size_t room) {
    // A run of backslashes starts a pair, since the byte before it is none;
    // an odd run ends in the first byte of a pair.
    if (trailing_backslashes(text, room) % 2 == 1) {
        return room - 1;
    }
    if (!is_continuation(text[room])) {
        return room;
    }
    size_t continuations = 0;
    while (continuations < MAX_CONTINUATION_BYTES && continuations < room &&
           is_continuation(text[room - continuations - 1])) {
        continuations++;
    }
    if (continuations == room) {
        return room;
    }
    const size_t start = room - continuations - 1;
    return sequence_length(text + start, length - start) > room - start ? start : room;
}

}  // namespace zt
