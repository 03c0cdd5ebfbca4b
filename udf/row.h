// SPDX-License-Identifier: MIT
// One row of zt_logger: the table in use pinned, every record whose
// namespace begins with the first argument matched, its event formatted as
// one datagram and sent to the record's collector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cef.h"
#include "destination_table.h"
#include "syslog_frame.h"
#include "udf_abi.h"

namespace zt {

constexpr size_t CEF_BUFFER_SIZE = CEF_TEXT_SIZE;
constexpr size_t DATAGRAM_BUFFER_SIZE = FRAME_SIZE;
// Room for a datagram and, behind it, the CEF buffer of an event that is
// cut twice (row.cc).
constexpr size_t EVENT_BUFFER_SIZE = DATAGRAM_BUFFER_SIZE + CEF_BUFFER_SIZE;

// True when `record_namespace` begins with the first `length` bytes of
// `argument`; a zero byte in both at the same place ends the comparison as
// a match. A null `argument` (SQL NULL) is the empty text: it matches all.
bool namespace_matches(const char *record_namespace, const char *argument, size_t length);

// One event as the datagram a destination gets, written into `out`
// (EVENT_BUFFER_SIZE bytes): the same bytes as format_cef into a buffer of
// CEF_BUFFER_SIZE and then format_syslog_msg of that text into one of
// DATAGRAM_BUFFER_SIZE, made in one pass for every event whose CEF header
// surely fits the datagram. Returns the datagram's length, at most
// DATAGRAM_BUFFER_SIZE. The arguments are format_cef's.
size_t format_event_datagram(const cef_header &cef, const syslog_header &frame,
                             const char *timestamp, const char *name, unsigned long name_length,
                             const char *const *args, const unsigned long *lengths, int32_t count,
                             char *out);

// One row of zt_logger over the table in use, pinned for the walk: one
// datagram per matching record whose collector is ready, in table order,
// sent without waiting and counted (sent, dropped or failed) in the
// counters of the row's shard. Returns the function's value, always 0.
long long log_row(const UDF_ARGS &args);

// Shown every datagram log_event sends, with the send's error number (0 when
// it went out).
using datagram_observer = void (*)(const configuration &record, const collector &to,
                                   const char *datagram, size_t length, int send_error,
                                   void *context);

// The walk of a row over `table`, each datagram shown to `observer` and
// counted nowhere: zt-udf-check prints what the function sends.
void log_event(const destination_table &table, const UDF_ARGS &args, datagram_observer observer,
               void *context);

}  // namespace zt
