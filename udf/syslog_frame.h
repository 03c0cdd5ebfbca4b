// SPDX-License-Identifier: MIT
// The syslog line (RFC 3164 layout) that carries one CEF event to a
// collector as a single UDP datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "header_records.h"

namespace zt {

// The largest frame: one UDP datagram of this many bytes.
constexpr size_t FRAME_SIZE = 1024;

// "<PRI>" timestamp " " host " " app ["[" pid "]"] ": " message, each piece
// copied unchanged and cut to the room left. The message, CEF text, is cut
// by the rule of cef_cut.h (put_cef_text): between whole units (never after
// the first byte of an escape pair, never inside a UTF-8 sequence), and in
// the extension only after a whole pair or inside a value. Fewer than 5
// bytes of room write nothing. Returns the bytes written, never more than
// `size`, with no terminating zero.
int64_t format_syslog_msg(char *buffer, size_t size, const syslog_header &header,
                          const char *timestamp, const char *message, int32_t message_length);

// "Mmm dd hh:mm:ss" plus its zero.
constexpr size_t RFC3164_TIMESTAMP_SIZE = 16;

// `when` in local time as RFC 3164 writes it, the day padded with a space
// ("Jan  5 12:34:56"). English month names whatever the process's locale,
// and no shared static buffer, since many server threads call it at once.
void format_rfc3164_timestamp(time_t when, char out[RFC3164_TIMESTAMP_SIZE]);

}  // namespace zt
