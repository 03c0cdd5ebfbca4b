// SPDX-License-Identifier: MIT
// A growing text that JSON is written into: plain pieces, numbers, and
// strings quoted and escaped so that any bytes (a namespace or host with
// quotes, control bytes or bytes that are not UTF-8) give valid JSON.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt {

struct json_text {
    char *data;  // malloc'd; not zero-terminated
    size_t length;
    size_t capacity;
    bool failed;  // memory ran out; the text is incomplete
};

void append_raw(json_text *text, const char *piece, size_t length);
void append_raw(json_text *text, const char *piece);
void append_number(json_text *text, uint64_t number);
void append_signed(json_text *text, long long number);

// A JSON string of `length` bytes: '"' and '\' escaped, control bytes as
// \uXXXX (\n, \r and \t by name), valid UTF-8 copied, and every byte that
// starts no valid UTF-8 sequence as U+FFFD. A null text is written as null.
void append_string(json_text *text, const char *bytes, size_t length);
void append_string(json_text *text, const char *zero_terminated);

void release_json_text(json_text *text);

}  // namespace zt
