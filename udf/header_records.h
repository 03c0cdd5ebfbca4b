// SPDX-License-Identifier: MIT
// The per-destination values that head every event: the syslog frame's
// facility, priority, pid, host and app, and the CEF header fields. Both
// records are filled from one destination line and then shared, by value,
// by every record made from that line.
#pragma once

#include <cstddef>

namespace zt {

struct syslog_header {
    int facility;  // 0..23, not shifted
    int priority;  // 0..7
    int pid;
    char *host;
    char *app;
    // The frame up to its message when it carries no timestamp, cut to one
    // datagram: what every untimed event of the destination starts with,
    // made once by the setup so that rows only copy it. Null in a header
    // filled by hand; the row then frames the event in full.
    char *frame_head;
    size_t frame_head_length;
};

struct cef_header {
    char *vendor;
    char *product;
    char *version;
    const char *event_class_id;  // the shared empty text, never released
    int severity;
    int cef_version;
    // "CEF:0|vendor|product|version|class|" escaped and cut to the CEF text's
    // size, made once by the setup so that rows only copy it. Null in a
    // header filled by hand; the formatter then writes it field by field.
    char *head;
    size_t head_length;
};

// Why a setup failed; `ok` (0) when it did not. The library only drops the
// line; zt-udf-check tells the administrator which key was at fault.
enum class syslog_setup_status {
    ok,
    facility_missing,
    facility_unknown,
    priority_missing,
    priority_unknown,
    host_syslog_missing,
    app_syslog_missing,
    out_of_memory,
};

enum class cef_setup_status {
    ok,
    version_zt_missing,
    out_of_memory,
};

// Fill `header` from the keys of the first `length` bytes of `line`.
// `header` must be zero-filled. On failure it keeps what was set before the
// failing step, so the matching cleanup releases exactly those copies.
syslog_setup_status setup_syslog_header(syslog_header *header, const char *line, size_t length);
cef_setup_status setup_cef_header(cef_header *header, const char *line, size_t length);

// Release the owned texts; fields left zero by a failed setup are passed over.
void cleanup_syslog_header(syslog_header *header);
void cleanup_cef_header(cef_header *header);

}  // namespace zt
