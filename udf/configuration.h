// SPDX-License-Identifier: MIT
// The destinations the logger sends to, read from a fixed file. Each
// accepted line names one collector (host and UDP port), the values that
// head its events, and the namespaces it serves; it becomes one record per
// namespace, all sharing the line's socket and header texts.
#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "headers.h"

namespace zt {

struct configuration {
    char *namespace_;  // one entry of the line's "namespaces=" list
    int socket;        // unbound, unconnected UDP socket; shared by the line's records
    int addrlen;
    sockaddr_storage addr;
    cef_header cef;
    syslog_header syslog;
    // "timestamp=rfc3164" on the line: frames carry the local time, which
    // common collectors need to find host and program in the frame.
    bool rfc3164_timestamp;
};

constexpr const char *CONFIGURATION_PATH = "/usr/local/zt/var/conf/mariadb_zt_udf";

// What one reading of the configuration file made.
struct file_load {
    configuration *records;  // records_len records; may be allocated even when none
    int records_len;
    int open_error;      // error number of a failed open (then nothing was read), else 0
    int read_error;      // error number of a read that failed part-way, else 0
    int last_status;     // status of the last header or destination step that ran
    bool out_of_memory;  // a line was lost for want of memory, not for its text
};

// Reads the file at `path` silently; lines that fail any step are dropped.
// The records made before a read error are kept in `load`.
void read_configuration_file(const char *path, file_load *load);

// read_configuration_file with the load's classic result: `count` and
// `array` are replaced only when at least one record was made. Returns 0,
// the error number of a failed open or read, or the status of the last
// header or destination step that ran.
int loadconfig(const char *path, int *count, configuration **array);

// Releases records made by the line reader: every namespace, and each
// line's socket and header texts once.
void release_configuration_records(configuration *records, int records_len);

// Resolves `host` and `port` (IPv4, datagram) and opens a socket for the
// first result that takes one. Returns 0, a resolver code (negative, EAI_*)
// or the error number of the last failed socket() (positive); the
// out-parameters are written only on success.
int get_udp_socket(const char *host, const char *port, int *socket_fd, sockaddr_storage *addr,
                   int *addrlen);

// What became of one line, in the order the steps run.
enum class line_outcome {
    skipped_comment,
    skipped_short,
    type_missing,
    type_not_accepted,
    syslog_header_failed,
    cef_header_failed,
    host_missing,
    host_too_long,
    port_missing,
    port_too_long,
    resolve_failed,
    no_socket,
    namespaces_missing,
    namespace_list_empty,
    out_of_memory,
    accepted,
};

struct line_report {
    line_outcome outcome;
    syslog_setup_status syslog_status;  // meaningful from syslog_header_failed on
    cef_setup_status cef_status;        // meaningful from cef_header_failed on
    bool step_ran;                      // a header or destination step ran...
    int status;                         // ...and this was its status (0 on success)
    int records_added;
    bool out_of_memory;  // the line was lost for want of memory, not for its text
};

// Host and port values longer than this drop their line: a cut name could
// send events to the wrong collector.
constexpr size_t MAX_HOST_OR_PORT = 255;

// Reads one line as the file gives it (with its newline, if any) and appends
// its records to `records`/`records_len`. A dropped line leaves them as they
// were and releases what it had taken (header texts, socket). `records` is
// null or an array this function grew: it grows by doubling, so an array of
// n records has room for the next power of two of n.
void read_configuration_line(const char *line, size_t length, configuration **records,
                             int *records_len, line_report *report);

}  // namespace zt
