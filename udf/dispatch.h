// SPDX-License-Identifier: MIT
// The work behind the SQL function: the argument checks of init and the
// walk over the destinations that sends one datagram per matching record.
#pragma once

#include <cstddef>

#include "cef.h"
#include "configuration.h"
#include "syslog_frame.h"
#include "udf_abi.h"

namespace zt {

constexpr size_t CEF_BUFFER_SIZE = CEF_TEXT_SIZE;
constexpr size_t DATAGRAM_BUFFER_SIZE = FRAME_SIZE;
// Room for a frame's head and a whole CEF text behind it.
constexpr size_t EVENT_BUFFER_SIZE = DATAGRAM_BUFFER_SIZE + CEF_BUFFER_SIZE;

// One event as the datagram a destination gets, written into `out`
// (EVENT_BUFFER_SIZE bytes): the same bytes as format_cef into a buffer of
// CEF_BUFFER_SIZE and then format_syslog_msg of that text into one of
// DATAGRAM_BUFFER_SIZE, made in one pass. Returns the datagram's length, at
// most DATAGRAM_BUFFER_SIZE. The arguments are format_cef's.
size_t format_event_datagram(const cef_header &cef, const syslog_header &frame,
                             const char *timestamp, const char *name, unsigned long name_length,
                             const char *const *args, const unsigned long *lengths, int32_t count,
                             char *out);

// True when `record_namespace` begins with the first `length` bytes of
// `argument`; a zero byte in both at the same place ends the comparison as
// a match. A null `argument` (SQL NULL) is the empty text: it matches all.
bool namespace_matches(const char *record_namespace, const char *argument, size_t length);

// Init's checks: at least 3 arguments and an odd count. On refusal writes
// the server's message (MYSQL_ERRMSG_SIZE bytes) and returns true.
bool refuse_argument_count(const UDF_ARGS *args, char *message);

// zt_logger_reload takes no argument. On refusal writes the server's message
// and returns true.
bool refuse_reload_arguments(const UDF_ARGS *args, char *message);

// The reload's result is never NULL and never constant: every call reads
// the file again.
void prepare_reload(UDF_INIT *initid);

// Asks the server for every argument as text and tells it the function is
// neither nullable nor constant: a folded call would drop events.
void prepare_function(UDF_INIT *initid, UDF_ARGS *args);

// Shown every datagram log_event sends, with the send's error number (0 when
// it went out). The SQL function passes none; a checker passes one to print
// what the function would send.
using datagram_observer = void (*)(const configuration &record, const char *datagram, size_t length,
                                   int send_error, void *context);

// Formats and sends one event for every record of `records` whose namespace
// matches the first argument, in table order. Send results are ignored.
void log_event(const configuration *records, int records_len, const UDF_ARGS *args,
               datagram_observer observer = nullptr, void *context = nullptr);

// One row of zt_logger: log_event over the table in use, pinned for the
// walk. Returns the function's value, always 0.
long long log_row(const UDF_ARGS *args);

}  // namespace zt
