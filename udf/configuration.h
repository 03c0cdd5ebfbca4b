// SPDX-License-Identifier: MIT
// The destinations the logger sends to, read from a fixed file: the keys of
// a line, the line reader and the file reader. Each accepted line names one
// collector (host and UDP port), the values that head its events, and the
// namespaces it serves; it becomes one collector and one record per
// namespace, the records sharing the line's collector and header texts.
// What the reader makes is a draft: collector_names.h resolves its names
// and destination_table.h lays it out as the table rows walk.
#pragma once

#include <cstddef>
#include <cstdio>

#include "collector.h"
#include "header_records.h"

namespace zt {

struct configuration {
    // NOLINTNEXTLINE(readability-identifier-naming): "namespace" is a keyword
    char *namespace_;     // one entry of the line's "namespaces=" list
    int collector_index;  // the line's collector; shared by the line's records
    cef_header cef;
    syslog_header syslog;
    // "timestamp=rfc3164" on the line: frames carry the local time, which
    // common collectors need to find host and program in the frame.
    bool rfc3164_timestamp;
};

constexpr const char *CONFIGURATION_PATH = "/usr/local/zt/var/conf/mariadb_zt_udf";

// A line's records sit together and share its collector and header texts:
// true when records[i] comes from the same line as the record before it.
bool same_line_as_previous(const configuration *records, int i);

// Host and port values longer than this drop their line: a cut name could
// send events to the wrong collector.
constexpr size_t MAX_HOST_OR_PORT = 255;

// A key's value inside a line: not zero-terminated.
struct key_value {
    const char *text;
    size_t length;
};

// Finds the first occurrence of `key` (its "=" included) anywhere in the
// first `length` bytes of `line`, even inside another key's value. The value
// runs up to the next space or the end of those bytes; only a space ends it.
// Returns false when the key is missing.
bool find_key(const char *line, size_t length, const char *key, key_value *value);

// What became of one line, in the order the steps run.
enum class line_outcome {
    skipped_comment,
    skipped_short,
    type_missing,
    type_not_accepted,
    syslog_header_failed,
    cef_header_failed,
    host_missing,
    host_empty,
    host_too_long,
    port_missing,
    port_too_long,
    port_out_of_range,  // a number, but not 1 to 65535
    port_unknown,       // no number, and no UDP service of that name
    resolve_failed,     // a numeric address the resolver refused
    no_socket,
    namespaces_missing,
    namespace_list_empty,
    out_of_memory,
    accepted,
};

// Why a line was dropped, for zt-udf-check and the status; the library
// writes no message.
struct line_report {
    line_outcome outcome;
    syslog_setup_status syslog_status;  // meaningful from syslog_header_failed on
    cef_setup_status cef_status;        // meaningful from cef_header_failed on
    // resolve_failed: the resolver's code (EAI_*, negative); no_socket: the
    // negative error number of the last socket() that failed; else 0.
    int error;
    int records_added;
    int collector_index;  // accepted: the line's collector in the draft
    bool out_of_memory;   // the line was lost for want of memory, not for its text
};

// A line that was read but not used (neither a comment nor a short or
// blank line), as the status lists it.
struct dropped_line {
    int line_number;
    line_outcome outcome;
    syslog_setup_status syslog_status;
    cef_setup_status cef_status;
};

// What the reader made of a file so far. Each array is null or one the
// reader grew by doubling, so an array of n entries has room for the next
// power of two of n.
struct table_draft {
    configuration *records;
    int records_len;
    collector *collectors;  // one per accepted line, in file order
    int collectors_len;
    dropped_line *dropped;
    int dropped_len;
    int lines;  // lines read: the number of the last one
};

// Reads one line as the file gives it (with its newline, if any) as the
// draft's next line and appends what it makes: its collector and records,
// or its entry among the dropped lines. A dropped line releases what it
// had taken (header texts, socket). A host that is a numeric address gets
// its socket here; one that is a name is left waiting, for
// resolve_collector_names.
void read_configuration_line(const char *line, size_t length, table_draft *draft,
                             line_report *report);

// Told of each line once read_configuration_line has read it: the line,
// where its records start in the draft, and its report.
using line_read_callback = void (*)(void *context, const char *line, size_t length,
                                    int first_record, const line_report &report);

// Reads `file` line by line into `draft` with read_configuration_line,
// telling `on_line` (when not null) of each. Returns 0, or a negative error
// number: -errno (or -EIO) when a read fails part-way (the lines before it
// are kept), else -ENOMEM when a line was lost for want of memory.
int read_configuration_file(FILE *file, table_draft *draft, line_read_callback on_line,
                            void *context);

// Reads the file at `path` into `draft` (empty when no line is accepted);
// lines that fail any step are dropped. Returns read_configuration_file's
// result, or -errno when the file cannot be opened (then nothing was read).
int loadconfig(const char *path, table_draft *draft);

// Releases a draft: every namespace, each line's socket and header texts
// once, the collectors' host texts and the arrays.
void release_table_draft(table_draft *draft);

// The same but for the sockets, which a table has taken over.
void release_draft_texts(table_draft *draft);

// A short fixed text for why a line was dropped: "priority is not in the
// priority table", "port is outside 1-65535".
const char *dropped_line_reason(const dropped_line &line);

}  // namespace zt
