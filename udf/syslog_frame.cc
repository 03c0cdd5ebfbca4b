// SPDX-License-Identifier: MIT
#include "syslog_frame.h"

#include <cstdio>
#include <cstring>

#include "bounded_write.h"
#include "cef_cut.h"

namespace zt {

namespace {

// Indexed by `tm_mon`, which counts from 0 for January.
const char *const MONTH_ABBREVIATIONS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// `text` must end in a zero byte; what doesn't fit in `room` is cut.
size_t write_text(char *out, size_t room, const char *text) {
    return write_bytes(out, room, text, strlen(text));
}

}  // namespace

// Each write gets the room left and returns what it wrote, so `pos` never passes `size` and `size
// - pos` can't wrap. Once the buffer is full, the remaining writes add nothing.
int64_t format_syslog_msg(char *buffer, size_t size, const syslog_header &header,
                          const char *timestamp, const char *message, int32_t message_length) {
    // Five bytes hold the longest PRI, "<191>", so a PRI is never cut.
    if (size < 5) {
        return 0;
    }
    size_t pos = 0;
    pos += write_char(buffer + pos, size - pos, '<');
    // Facility 21 and priority 6 give 168 | 6 = 174. The OR equals a sum only while the priority
    // is 0 to 7.
    pos += write_decimal(buffer + pos, size - pos, header.facility * 8 | header.priority);
    pos += write_char(buffer + pos, size - pos, '>');
    pos += write_text(buffer + pos, size - pos, timestamp);
    pos += write_char(buffer + pos, size - pos, ' ');
    pos += write_text(buffer + pos, size - pos, header.host);
    pos += write_char(buffer + pos, size - pos, ' ');
    pos += write_text(buffer + pos, size - pos, header.app);
    if (header.pid > 0) {
        pos += write_char(buffer + pos, size - pos, '[');
        pos += write_decimal(buffer + pos, size - pos, header.pid);
        pos += write_char(buffer + pos, size - pos, ']');
    }
    pos += write_text(buffer + pos, size - pos, ": ");
    // A negative length would become a huge size_t in the cast.
    if (message_length > 0) {
        pos += put_cef_text(buffer + pos, size - pos, message, static_cast<size_t>(message_length));
    }
    return static_cast<int64_t>(pos);
}

void format_rfc3164_timestamp(time_t when, char out[RFC3164_TIMESTAMP_SIZE]) {
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) {
        out[0] = '\0';  // no timestamp rather than a wrong one
        return;
    }
    // "%2d" keeps the width fixed: 15 characters and the zero fill `out` exactly.
    snprintf(out, RFC3164_TIMESTAMP_SIZE, "%s %2d %02d:%02d:%02d",
             MONTH_ABBREVIATIONS[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec);
}

}  // namespace zt
