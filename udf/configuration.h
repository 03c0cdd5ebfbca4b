// SPDX-License-Identifier: MIT
// The destinations the logger sends to, read from a fixed file: the keys of
// a line, the line reader and the file reader. Each accepted line names one
// collector (host and UDP port), the values that head its events, and the
// namespaces it serves; it becomes one record per namespace, all sharing
// the line's socket and header texts. destination_table.h lays the records
// out as the table rows walk.
#pragma once

#include <sys/socket.h>

#include <cstddef>

#include "header_records.h"

struct addrinfo;

namespace zt {

struct configuration {
    // NOLINTNEXTLINE(readability-identifier-naming): "namespace" is a keyword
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

// Why a line was dropped, for zt-udf-check; the library drops it silently.
struct line_report {
    line_outcome outcome;
    syslog_setup_status syslog_status;  // meaningful from syslog_header_failed on
    cef_setup_status cef_status;        // meaningful from cef_header_failed on
    // resolve_failed: the resolver's code (EAI_*, negative); no_socket: the
    // negative error number of the last socket() that failed; else 0.
    int error;
    int records_added;
    bool out_of_memory;  // the line was lost for want of memory, not for its text
};

// Reads one line as the file gives it (with its newline, if any) and appends
// its records to `records`/`records_len`. A dropped line leaves them as they
// were and releases what it had taken (header texts, socket). `records` is
// null or an array this function grew: it grows by doubling, so an array of
// n records has room for the next power of two of n.
void read_configuration_line(const char *line, size_t length, configuration **records,
                             int *records_len, line_report *report);

// Reads the file at `path` line by line into `records`/`records_len` (null
// and 0 when no line is accepted); lines that fail any step are dropped.
// Returns 0, or a negative error number: -errno when the file cannot be
// opened (then nothing was read) or a read fails part-way (the records of
// the lines before it are kept), -ENOMEM when a line was lost for want of
// memory.
int loadconfig(const char *path, configuration **records, int *records_len);

// Releases records made by the line reader: every namespace, and each
// line's socket and header texts once.
void release_configuration_records(configuration *records, int records_len);

// The same but for the sockets, which a table has taken over.
void release_configuration_texts(configuration *records, int records_len);

// Resolves `host` and `port` (IPv4, datagram): a dotted address or a name,
// a port number or a service name. Returns 0, or the resolver's code
// (EAI_*, negative); `*results` is set only on success and is released
// with freeaddrinfo.
int resolve_destination(const char *host, const char *port, addrinfo **results);

// Opens a socket for the first of `results` that takes one and stores its
// descriptor and address. Returns 0, or the negative error number of the
// last socket() that failed (-EADDRNOTAVAIL when there was nothing to
// try); the out-parameters are written only on success.
int get_udp_socket(const addrinfo *results, int *socket_fd, sockaddr_storage *addr, int *addrlen);

}  // namespace zt
