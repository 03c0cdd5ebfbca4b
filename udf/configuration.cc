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

const char NAMESPACES_KEY[] = "namespaces=";

// The type value is accepted when it is a leading part of "syslog",
// the empty value included.
bool type_accepted(const key_value &type) {
    return strncmp("syslog", type.text, type.length) == 0;
}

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
    if (length != 0 && length < std::bit_ceil(length)) {
        return true;
    }
    const size_t capacity = length == 0 ? 1 : 2 * length;
    auto *grown = static_cast<configuration *>(realloc(*records, capacity * sizeof(configuration)));
    if (grown == nullptr) {
        return false;
    }
    *records = grown;
    return true;
}

// Appends one copy of `work` per comma-separated entry from `list` to `end`.
// Returns the records added, or -1 when memory ran out (then none are kept).
int add_namespace_records(const configuration &work, const char *list, const char *end,
                          configuration **records, int *records_len) {
    int added = 0;
    const char *pos = list;
    while (pos < end) {
        const char *comma = static_cast<const char *>(memchr(pos, ',', end - pos));
        const char *entry_end = comma != nullptr ? comma : end;
        const size_t entry_length = static_cast<size_t>(entry_end - pos);
        char *name = static_cast<char *>(malloc(entry_length + 1));
        if (name == nullptr || !make_room_for_one_more(records, *records_len)) {
            free(name);
            if (*records != nullptr) {
                remove_last_records(*records, records_len, added);
            }
            return -1;
        }
        memcpy(name, pos, entry_length);
        name[entry_length] = '\0';
        configuration *grown = *records;
        grown[*records_len] = work;
        grown[*records_len].namespace_ = name;
        (*records_len)++;
        added++;
        pos = comma != nullptr ? comma + 1 : end;
    }
    return added;
}

// A line lost to a failed allocation rather than to its own text. The
// resolver may report a failed allocation as another failure (an unknown
// service, when the services file could not be read) with errno telling why.
bool lost_for_want_of_memory(const line_report &report, int resolver_errno) {
    switch (report.outcome) {
        case line_outcome::out_of_memory:
            return true;
        case line_outcome::syslog_header_failed:
            return report.syslog_status == syslog_setup_status::out_of_memory;
        case line_outcome::cef_header_failed:
            return report.cef_status == cef_setup_status::out_of_memory;
        case line_outcome::resolve_failed:
            return report.status == EAI_MEMORY || resolver_errno == ENOMEM;
        case line_outcome::no_socket:
            return report.status == ENOMEM || report.status == ENOBUFS;
        default:
            return false;
    }
}

// Steps 5 to 12 for a line that passed the type check; `work` is zero-filled.
line_outcome read_destination(const char *line, size_t length, configuration *work,
                              configuration **records, int *records_len, line_report *report) {
    report->step_ran = true;
    report->status = -1;
    report->syslog_status = setup_syslog_header_detailed(&work->syslog, line, length);
    if (report->syslog_status != syslog_setup_status::ok) {
        return line_outcome::syslog_header_failed;
    }
    report->cef_status = setup_cef_header_detailed(&work->cef, line, length);
    if (report->cef_status != cef_setup_status::ok) {
        return line_outcome::cef_header_failed;
    }
    report->status = 0;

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
    errno = 0;
    report->status = get_udp_socket(host, port, &work->socket, &work->addr, &work->addrlen);
    if (report->status != 0) {
        const int resolver_errno = errno;
        const line_outcome outcome =
            report->status < 0 ? line_outcome::resolve_failed : line_outcome::no_socket;
        report->outcome = outcome;
        report->out_of_memory = lost_for_want_of_memory(*report, resolver_errno);
        return outcome;
    }
    work->rfc3164_timestamp = wants_rfc3164_timestamp(line, length);

    line_outcome outcome = line_outcome::accepted;
    const char *list =
        static_cast<const char *>(memmem(line, length, NAMESPACES_KEY, sizeof NAMESPACES_KEY - 1));
    if (list == nullptr) {
        outcome = line_outcome::namespaces_missing;
    } else {
        const int added = add_namespace_records(*work, list + sizeof NAMESPACES_KEY - 1,
                                                line + length, records, records_len);
        if (added < 0) {
            report->status = ENOMEM;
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

void read_configuration_line(const char *line, size_t length, configuration **records,
                             int *records_len, line_report *report) {
    *report = line_report{};
    if (length > 0 && line[0] == '#') {
        report->outcome = line_outcome::skipped_comment;
        return;
    }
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
    memset(&work, 0, sizeof work);
    report->outcome = read_destination(line, length, &work, records, records_len, report);
    report->out_of_memory = report->out_of_memory || lost_for_want_of_memory(*report, 0);
    if (report->outcome != line_outcome::accepted) {
        cleanup_syslog_header(&work.syslog);
        cleanup_cef_header(&work.cef);
    }
}

void read_configuration_file(const char *path, file_load *load) {
    *load = file_load{};
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        load->open_error = errno;
        return;
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, file)) != -1) {
        line_report report;
        read_configuration_line(line, static_cast<size_t>(got), &load->records, &load->records_len,
                                &report);
        if (report.step_ran) {
            load->last_status = report.status;
        }
        load->out_of_memory = load->out_of_memory || report.out_of_memory;
    }
    if (!feof(file)) {
        load->read_error = errno != 0 ? errno : EIO;
    }
    free(line);
    fclose(file);
}

int loadconfig(const char *path, int *count, configuration **array) {
    file_load load;
    read_configuration_file(path, &load);
    if (load.open_error != 0) {
        return load.open_error;
    }
    if (load.records_len > 0) {
        *array = load.records;
        *count = load.records_len;
    } else {
        free(load.records);
    }
    return load.read_error != 0 ? load.read_error : load.last_status;
}

void release_configuration_records(configuration *records, int records_len) {
    for (int i = 0; i < records_len; i++) {
        // A line's records sit together and share its socket and texts.
        const bool first_of_line = i == 0 || records[i].socket != records[i - 1].socket;
        if (first_of_line) {
            close(records[i].socket);
            cleanup_syslog_header(&records[i].syslog);
            cleanup_cef_header(&records[i].cef);
        }
        free(records[i].namespace_);
    }
    free(records);
}

int get_udp_socket(const char *host, const char *port, int *socket_fd, sockaddr_storage *addr,
                   int *addrlen) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *results = nullptr;
    const int resolved = getaddrinfo(host, port, &hints, &results);
    if (resolved != 0) {
        return resolved;
    }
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
        memcpy(addr, result->ai_addr, result->ai_addrlen);
        *addrlen = static_cast<int>(result->ai_addrlen);
        *socket_fd = fd;
        failure = 0;
        break;
    }
    freeaddrinfo(results);
    return failure;
}

}  // namespace zt
