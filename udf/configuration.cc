// SPDX-License-Identifier: MIT
#include "configuration.h"

#include <netdb.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt {

namespace {

// Turns a file of destination lines into an array of records, one per namespace entry, and
// releases that array again. Each line fills a zeroed working record in steps: syslog header, CEF
// header, host and port, then address and socket. Only a filled record is copied for the
// namespaces, so a line's copies carry the same descriptor, and the release functions tell lines
// apart by it. A failing step ends its line with an outcome, and what the line had taken is given
// back, while the file reader goes on to the next line.
const char NAMESPACES_KEY[] = "namespaces=";

// The type value is accepted when it is a leading part of "syslog",
// the empty value included.
bool type_accepted(const key_value &type) {
    // The count is the value's length because the value has no terminator. "sys" matches over
    // three bytes, while "syslogd" fails where its "d" meets the end of "syslog".
    return strncmp("syslog", type.text, type.length) == 0;
}

// The length is compared first, so memcmp stays inside the value and longer text such as
// "rfc3164x" does not match. A missing key means false.
bool wants_rfc3164_timestamp(const char *line, size_t length) {
    key_value value;
    return find_key(line, length, "timestamp=", &value) && value.length == 7 &&
           memcmp(value.text, "rfc3164", 7) == 0;
}

// Copies a key's value into a 256-byte buffer; false when it does not fit.
bool copy_host_or_port(const key_value &value, char (&out)[MAX_HOST_OR_PORT + 1]) {
    if (value.length > MAX_HOST_OR_PORT) {
        return false;
    }
    memcpy(out, value.text, value.length);
    out[value.length] = '\0';
    return true;
}

// Frees only the names, which each record owns. The socket and header texts belong to the whole
// line and are left to the callers that took them.
void remove_last_records(configuration *records, int *records_len, int count) {
    for (int i = 0; i < count; i++) {
        (*records_len)--;
        free(records[*records_len].namespace_);
    }
}

// Makes room for one more record. The array holds at least the next power
// of two of its length, so it doubles when the length reaches one: a load
// stays linear even where every realloc copies the block.
bool make_room_for_one_more(configuration **records, int records_len) {
    const auto length = static_cast<size_t>(records_len);
    // Capacity is not stored but derived from the length: 3 records imply room for 4, so nothing
    // is done, while 4 records mean a full array that grows to 8.
    if (length != 0 && length < std::bit_ceil(length)) {
        return true;
    }
    const size_t capacity = length == 0 ? 1 : 2 * length;
    auto *grown = static_cast<configuration *>(realloc(*records, capacity * sizeof(configuration)));
    // A failed realloc leaves the old block in place, so `*records` still points to the records of
    // earlier lines.
    if (grown == nullptr) {
        return false;
    }
    *records = grown;
    return true;
}

// Appends one copy of `work` per comma-separated entry from `list` to `end`.
// Returns the records added, or -ENOMEM (then none are kept).
int add_namespace_records(const configuration &work, const char *list, const char *end,
                          configuration **records, int *records_len) {
    int added = 0;
    const char *pos = list;
    // "a,b" gives two records and "a,,b" three, the middle one with an empty name. A trailing
    // comma adds none, because `pos` then equals `end`.
    while (pos < end) {
        const char *comma = static_cast<const char *>(memchr(pos, ',', end - pos));
        const char *entry_end = comma != nullptr ? comma : end;
        const size_t entry_length = static_cast<size_t>(entry_end - pos);
        char *name = static_cast<char *>(malloc(entry_length + 1));
        if (name == nullptr || !make_room_for_one_more(records, *records_len)) {
            free(name);
            // The array is still null when the very first growth fails, and then there is nothing
            // to take back.
            if (*records != nullptr) {
                remove_last_records(*records, records_len, added);
            }
            return -ENOMEM;
        }
        memcpy(name, pos, entry_length);
        name[entry_length] = '\0';
        configuration *grown = *records;
        // A plain struct copy: socket number and header pointers are duplicated, not what they
        // refer to. Only `namespace_` is then replaced with a string of the record's own.
        grown[*records_len] = work;
        grown[*records_len].namespace_ = name;
        (*records_len)++;
        added++;
        pos = comma != nullptr ? comma + 1 : end;
    }
    return added;
}

// A line lost to a failed allocation rather than to its own text, at a
// step that says so itself.
bool lost_for_want_of_memory(const line_report &report) {
    switch (report.outcome) {
        case line_outcome::out_of_memory:
            return true;
        case line_outcome::syslog_header_failed:
            return report.syslog_status == syslog_setup_status::out_of_memory;
        case line_outcome::cef_header_failed:
            return report.cef_status == cef_setup_status::out_of_memory;
        default:
            return false;
    }
}

// Step 9: the line's collector resolved and a socket opened for it.
line_outcome open_destination(const char *host, const char *port, configuration *work,
                              line_report *report) {
    addrinfo *results = nullptr;
    // Cleared so that an ENOMEM left by an earlier call is not taken for the resolver's.
    errno = 0;
    report->error = resolve_destination(host, port, &results);
    if (report->error != 0) {
        // The resolver may report a failed allocation as another failure (an
        // unknown service, when the services file could not be read) with
        // errno telling why.
        report->out_of_memory = report->error == EAI_MEMORY || errno == ENOMEM;
        return line_outcome::resolve_failed;
    }
    report->error = get_udp_socket(results, &work->socket, &work->addr, &work->addrlen);
    // The list can go at once, on success or failure, because get_udp_socket copies the address it
    // chose.
    freeaddrinfo(results);
    if (report->error != 0) {
        report->out_of_memory = report->error == -ENOMEM || report->error == -ENOBUFS;
        return line_outcome::no_socket;
    }
    return line_outcome::accepted;
}

// Steps 5 to 12 for a line that passed the type check; `work` is zero-filled.
line_outcome read_destination(const char *line, size_t length, configuration *work,
                              configuration **records, int *records_len, line_report *report) {
    report->syslog_status = setup_syslog_header(&work->syslog, line, length);
    if (report->syslog_status != syslog_setup_status::ok) {
        return line_outcome::syslog_header_failed;
    }
    report->cef_status = setup_cef_header(&work->cef, line, length);
    if (report->cef_status != cef_setup_status::ok) {
        return line_outcome::cef_header_failed;
    }

    // Reused for both keys, and it only points into the line, so host and port are copied out into
    // terminated strings for the resolver.
    key_value value;
    char host[MAX_HOST_OR_PORT + 1];
    char port[MAX_HOST_OR_PORT + 1];
    if (!find_key(line, length, "host=", &value)) {
        return line_outcome::host_missing;
    }
    if (!copy_host_or_port(value, host)) {
        return line_outcome::host_too_long;
    }
    if (!find_key(line, length, "port=", &value)) {
        return line_outcome::port_missing;
    }
    if (!copy_host_or_port(value, port)) {
        return line_outcome::port_too_long;
    }
    const line_outcome destination = open_destination(host, port, work, report);
    if (destination != line_outcome::accepted) {
        return destination;
    }
    // Must be set before the records are added, since they are copies of `*work` as it stands at
    // that moment.
    work->rfc3164_timestamp = wants_rfc3164_timestamp(line, length);

    line_outcome outcome = line_outcome::accepted;
    // Searched directly rather than with find_key because the list runs to the end of the line,
    // spaces included. "namespaces=a port=514" therefore yields one entry named "a port=514", so
    // the key belongs last on its line.
    const char *list =
        static_cast<const char *>(memmem(line, length, NAMESPACES_KEY, sizeof NAMESPACES_KEY - 1));
    if (list == nullptr) {
        outcome = line_outcome::namespaces_missing;
    } else {
        const int added = add_namespace_records(*work, list + sizeof NAMESPACES_KEY - 1,
                                                line + length, records, records_len);
        if (added < 0) {
            outcome = line_outcome::out_of_memory;
        } else if (added == 0) {
            outcome = line_outcome::namespace_list_empty;
        } else {
            report->records_added = added;
        }
    }
    if (outcome != line_outcome::accepted) {
        // Nothing refers to the socket any more.
        close(work->socket);
    }
    return outcome;
}

}  // namespace

bool find_key(const char *line, size_t length, const char *key, key_value *value) {
    const size_t key_length = strlen(key);
    const char *found = static_cast<const char *>(memmem(line, length, key, key_length));
    if (found == nullptr) {
        return false;
    }
    // In "host=a port=5" the value of "host=" starts at 5 with 8 bytes left, and the space at 6
    // gives it length 1. A key with nothing after it is still found, with length 0.
    const char *start = found + key_length;
    const size_t rest = length - static_cast<size_t>(start - line);
    const char *space = static_cast<const char *>(memchr(start, ' ', rest));
    value->text = start;
    value->length = space != nullptr ? static_cast<size_t>(space - start) : rest;
    return true;
}

void read_configuration_line(const char *line, size_t length, configuration **records,
                             int *records_len, line_report *report) {
    *report = line_report{};
    if (length > 0 && line[0] == '#') {
        report->outcome = line_outcome::skipped_comment;
        return;
    }
    // The newline is still counted here. This check also keeps the read of the last byte below
    // from running on an empty line.
    if (length < 3) {
        report->outcome = line_outcome::skipped_short;
        return;
    }
    if (line[length - 1] == '\n') {
        length--;
    }
    key_value type;
    if (!find_key(line, length, "type=", &type)) {
        report->outcome = line_outcome::type_missing;
        return;
    }
    if (!type_accepted(type)) {
        report->outcome = line_outcome::type_not_accepted;
        return;
    }
    configuration work;
    // Both cleanups run after any failed step, so when the syslog step fails, the CEF cleanup gets
    // a header no setup has touched and must find zeroes there.
    memset(&work, 0, sizeof work);
    report->outcome = read_destination(line, length, &work, records, records_len, report);
    // Keeps a flag already set by the resolver or socket step, and adds the failures that show
    // only in the outcome or the header statuses.
    report->out_of_memory = report->out_of_memory || lost_for_want_of_memory(*report);
    // After an accepted line the records hold the header texts, so cleaning up here would leave
    // them with released memory.
    if (report->outcome != line_outcome::accepted) {
        cleanup_syslog_header(&work.syslog);
        cleanup_cef_header(&work.cef);
    }
}

int loadconfig(const char *path, configuration **records, int *records_len) {
    *records = nullptr;
    *records_len = 0;
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return -errno;
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    bool lost_for_memory = false;
    // getline reuses and enlarges one buffer across lines, which is why it is freed once after the
    // loop. Nothing kept from a line may point into it.
    while ((got = getline(&line, &capacity, file)) != -1) {
        line_report report;
        read_configuration_line(line, static_cast<size_t>(got), records, records_len, &report);
        lost_for_memory = lost_for_memory || report.out_of_memory;
    }
    int result = lost_for_memory ? -ENOMEM : 0;
    // getline returns -1 both at the end of the file and on failure; only the end-of-file mark
    // tells them apart. A read failure replaces an earlier -ENOMEM.
    if (!feof(file)) {
        result = errno != 0 ? -errno : -EIO;
    }
    free(line);
    fclose(file);
    return result;
}

void release_configuration_records(configuration *records, int records_len) {
    // Sockets go first because the call after the loop frees the array that holds their numbers.
    // Comparing neighbours is enough, as lines whose sockets are open together have different
    // descriptors.
    for (int i = 0; i < records_len; i++) {
        // A line's records sit together and share its socket and texts.
        if (i == 0 || records[i].socket != records[i - 1].socket) {
            close(records[i].socket);
        }
    }
    release_configuration_texts(records, records_len);
}

void release_configuration_texts(configuration *records, int records_len) {
    for (int i = 0; i < records_len; i++) {
        // Only the stored numbers are compared, so this works the same whether the sockets are
        // closed already or still in use elsewhere. Reordering the records would break the
        // once-per-line release.
        if (i == 0 || records[i].socket != records[i - 1].socket) {
            cleanup_syslog_header(&records[i].syslog);
            cleanup_cef_header(&records[i].cef);
        }
        free(records[i].namespace_);
    }
    free(records);
}

int resolve_destination(const char *host, const char *port, addrinfo **results) {
    addrinfo hints;
    // getaddrinfo requires the hint fields that are not used to be zero or null.
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // Without a socket type the resolver could list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    return getaddrinfo(host, port, &hints, results);
}

int get_udp_socket(const addrinfo *results, int *socket_fd, sockaddr_storage *addr, int *addrlen) {
    // Returned when the list is empty or when each entry was skipped for its address size, so that
    // no socket() call supplied an error.
    int failure = EADDRNOTAVAIL;
    for (const addrinfo *result = results; result != nullptr; result = result->ai_next) {
        if (result->ai_addrlen > sizeof *addr) {
            continue;
        }
        // Close-on-exec: the server's child processes must not inherit it.
        const int fd =
            socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
        if (fd == -1) {
            failure = errno;
            continue;
        }
        // Fits because longer addresses were skipped above. The socket is not connected, so this
        // copy is what tells a sender where to send.
        memcpy(addr, result->ai_addr, result->ai_addrlen);
        *addrlen = static_cast<int>(result->ai_addrlen);
        *socket_fd = fd;
        return 0;
    }
    return -failure;
}

}  // namespace zt
