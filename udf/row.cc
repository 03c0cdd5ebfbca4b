// SPDX-License-Identifier: MIT
// A row in the order it runs: the namespace match, the datagram formatted
// in one pass, the send, the walk over the records, and the row itself,
// which pins the table for the walk.
#include "row.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "cef_cut.h"
#include "table_in_use.h"

namespace zt {

// 1. The match.

bool namespace_matches(const char *record_namespace, const char *argument, size_t length) {
    if (argument == nullptr) {
        return true;
    }
    // strncmp's rule, byte by byte: namespaces are short, and a call into
    // libc would fetch its code again on every row.
    for (size_t i = 0; i < length; i++) {
        if (record_namespace[i] != argument[i]) {
            return false;
        }
        if (record_namespace[i] == '\0') {
            return true;
        }
    }
    return true;
}

// 2. The datagram.

namespace {

// The frame up to its message. An untimed frame's head is the same for
// every event of the destination and was made by the setup.
size_t write_frame_head(const syslog_header &frame, const char *timestamp, char *out) {
    if (timestamp[0] == '\0' && frame.frame_head != nullptr) {
        memcpy(out, frame.frame_head, frame.frame_head_length);
        return frame.frame_head_length;
    }
    return static_cast<size_t>(
        format_syslog_msg(out, DATAGRAM_BUFFER_SIZE, frame, timestamp, nullptr, 0));
}

// Whether the event's CEF header surely fits `room` bytes: the head the
// setup made, the name with every byte escaped, "|", the severity's
// longest digits and "|".
bool cef_header_fits(const cef_header &cef, const char *name, unsigned long name_length,
                     size_t room) {
    constexpr size_t LONGEST_SEVERITY = 11;  // "-2147483648"
    if (cef.head == nullptr) {
        return false;
    }
    const size_t fixed = cef.head_length + 2 + LONGEST_SEVERITY;
    const unsigned long read_length = name != nullptr ? name_length : 0;
    return fixed <= room && read_length <= (room - fixed) / 2;
}

}  // namespace

// The CEF text is formatted straight behind the frame's head, so that no
// copy of it is made. The formatters write every byte they count, so
// nothing needs clearing.
//
// An event cut to its CEF buffer and then to the frame's room ends where
// the same event formatted into the frame's room ends, as long as its
// header fits there: both cuts follow one rule, cut_extension (cef_cut.h),
// the frame over the pairs the formatter wrote, and the room ends before
// the CEF buffer does. So the usual event is formatted into the room and
// cut once. Only a header that may not fit the room is cut differently by
// the two (the formatter leaves the bytes a cut field frees to the pieces
// after it, the frame ends the text there): such an event is formatted into
// the CEF buffer, the back half of `out`, and the frame copies what fits.
size_t format_event_datagram(const cef_header &cef, const syslog_header &frame,
                             const char *timestamp, const char *name, unsigned long name_length,
                             const char *const *args, const unsigned long *lengths, int32_t count,
                             char *out) {
    const size_t head_length = write_frame_head(frame, timestamp, out);
    const size_t room = DATAGRAM_BUFFER_SIZE - head_length;
    if (room <= CEF_BUFFER_SIZE && cef_header_fits(cef, name, name_length, room)) {
        return head_length + static_cast<size_t>(format_cef(cef, out + head_length, room, name,
                                                            name_length, args, lengths, count));
    }
    char *text = out + DATAGRAM_BUFFER_SIZE;
    const auto text_length = static_cast<size_t>(
        format_cef(cef, text, CEF_BUFFER_SIZE, name, name_length, args, lengths, count));
    return head_length + put_cef_text(out + head_length, room, text, text_length);
}

namespace {

// 3. The send: one datagram on the line's unconnected, non-blocking
// socket, never waited for, counted in the row's shard of the counters.

// What a send's result is counted as. A full socket send buffer (EAGAIN:
// a slow link, a queue that does not drain) and a full interface queue
// (ENOBUFS) drop the event; any other error fails it, such as
// ECONNREFUSED, EHOSTUNREACH or ENETUNREACH, which report that the
// collector's host answered an earlier datagram with an ICMP error (the
// collector is down or cannot be reached), EACCES for a broadcast
// address, EPERM when a firewall refuses it.
[[gnu::always_inline]] inline void count_send(line_counters *counters, ssize_t sent, int error) {
    uint64_t *counter = &counters->sent;
    if (sent < 0) {
        counter = error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS ? &counters->dropped
                                                                              : &counters->failed;
    }
    __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

[[gnu::always_inline]] inline void send_event(const configuration &record, const collector &to,
                                              line_counters *counters, const UDF_ARGS &args,
                                              const char *timestamp, datagram_observer observer,
                                              void *context) {
    char datagram[EVENT_BUFFER_SIZE];
    const size_t length = format_event_datagram(record.cef, record.syslog, timestamp, args.args[0],
                                                args.lengths[0], args.args + 1, args.lengths + 1,
                                                static_cast<int32_t>(args.arg_count - 1), datagram);
    const ssize_t sent =
        sendto(to.socket, datagram, length, 0, reinterpret_cast<const sockaddr *>(&to.addr),
               static_cast<socklen_t>(to.addrlen));
    if (counters != nullptr) {
        count_send(&counters[record.collector_index], sent, errno);
    }
    if (observer != nullptr) {
        observer(record, to, datagram, length, sent < 0 ? errno : 0, context);
    }
}

// 4. The walk, in table order, over the records whose collector is ready:
// a waiting one sends nothing. Inlined in both callers: in a row, the send
// is then one call below the function the server calls, and the returns
// that follow it, after the processor has lost its predictions in the
// kernel, are as few as they can be.

[[gnu::always_inline]] inline void walk_records(const destination_table &table,
                                                line_counters *counters, const UDF_ARGS &args,
                                                datagram_observer observer, void *context) {
    if (args.arg_count < 1) {
        return;
    }
    const char *name = args.args[0];
    const size_t name_length = name != nullptr ? args.lengths[0] : 0;
    // Taken once per row, and only when a matching destination asks for it.
    char timestamp[RFC3164_TIMESTAMP_SIZE] = "";
    bool timestamp_taken = false;
    for (int i = 0; i < table.records_len; i++) {
        const configuration &record = table.records[i];
        if (!namespace_matches(record.namespace_, name, name_length)) {
            continue;
        }
        const collector &to = table.collectors[record.collector_index];
        if (load_acquire(to.state) != collector_ready) {
            continue;
        }
        if (record.rfc3164_timestamp && !timestamp_taken) {
            format_rfc3164_timestamp(time(nullptr), timestamp);
            timestamp_taken = true;
        }
        send_event(record, to, counters, args, record.rfc3164_timestamp ? timestamp : "", observer,
                   context);
    }
}

}  // namespace

// 5. The row.

long long log_row(const UDF_ARGS &args) {
    const table_pin pin = pin_destinations();
    if (pin.table != nullptr) {
        walk_records(*pin.table, counters_of_shard(*pin.table, pin.shard), args, nullptr, nullptr);
        unpin_destinations(pin);
    }
    return 0;
}

void log_event(const destination_table &table, const UDF_ARGS &args, datagram_observer observer,
               void *context) {
    walk_records(table, nullptr, args, observer, context);
}

}  // namespace zt
