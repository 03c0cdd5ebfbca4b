// SPDX-License-Identifier: MIT
#include "configuration.h"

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

// Makes room for one more entry. The array holds at least the next power
// of two of its length, so it doubles when the length reaches one: a load
// stays linear even where every realloc copies the block.
template <typename T>
bool make_room_for_one_more(T **array, int length) {
    const auto used = static_cast<size_t>(length);
    if (used != 0 && used < std::bit_ceil(used)) {
        return true;
    }
    const size_t capacity = used == 0 ? 1 : 2 * used;
    auto *grown = static_cast<T *>(realloc(static_cast<void *>(*array), capacity * sizeof(T)));
    if (grown == nullptr) {
        return false;
    }
    *array = grown;
    return true;
}

void remove_last_records(table_draft *draft, int count) {
    for (int i = 0; i < count; i++) {
        draft->records_len--;
        free(draft->records[draft->records_len].namespace_);
    }
}

// Appends one copy of `work` per comma-separated entry from `list` to `end`.
// Returns the records added, or -ENOMEM (then none are kept).
int add_namespace_records(const configuration &work, const char *list, const char *end,
                          table_draft *draft) {
    int added = 0;
    const char *pos = list;
    while (pos < end) {
        const char *comma = static_cast<const char *>(memchr(pos, ',', end - pos));
        const char *entry_end = comma != nullptr ? comma : end;
        const size_t entry_length = static_cast<size_t>(entry_end - pos);
        char *name = static_cast<char *>(malloc(entry_length + 1));
        if (name == nullptr || !make_room_for_one_more(&draft->records, draft->records_len)) {
            free(name);
            remove_last_records(draft, added);
            return -ENOMEM;
        }
        memcpy(name, pos, entry_length);
        name[entry_length] = '\0';
        configuration &record = draft->records[draft->records_len];
        record = work;
        record.namespace_ = name;
        draft->records_len++;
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

// The port value as a number, or why the line is dropped.
line_outcome read_port(const char *port, uint16_t *number, line_report *report) {
    int service_failure = 0;
    *number = port_number(port, &service_failure);
    if (*number != 0) {
        return line_outcome::accepted;
    }
    if (service_failure == ENOMEM) {
        report->out_of_memory = true;
        return line_outcome::out_of_memory;
    }
    const bool digits = port[0] != '\0' && strspn(port, "0123456789") == strlen(port);
    return digits ? line_outcome::port_out_of_range : line_outcome::port_unknown;
}

// A numeric host gets its socket now; a name waits for its look-up.
line_outcome open_numeric_collector(collector *to, line_report *report) {
    addrinfo *results = nullptr;
    errno = 0;
    report->error = resolve_numeric_host(to->host, to->port, &results);
    if (report->error == EAI_NONAME) {
        report->error = 0;
        return line_outcome::accepted;  // a name
    }
    if (report->error != 0) {
        report->out_of_memory = report->error == EAI_MEMORY || errno == ENOMEM;
        return line_outcome::resolve_failed;
    }
    report->error = open_collector_socket(results, to);
    freeaddrinfo(results);
    if (report->error != 0) {
        report->out_of_memory = report->error == -ENOMEM || report->error == -ENOBUFS;
        return line_outcome::no_socket;
    }
    to->state = collector_ready;
    return line_outcome::accepted;
}

// The collector of a line with its host and port values: opened when the
// host is numeric, else waiting.
line_outcome make_collector(const char *host, uint16_t port, int line_number, collector *to,
                            line_report *report) {
    memset(to, 0, sizeof *to);
    to->socket = -1;
    to->state = collector_waiting;
    to->line_number = line_number;
    to->port = port;
    to->host = strdup(host);
    if (to->host == nullptr) {
        return line_outcome::out_of_memory;
    }
    const line_outcome opened = open_numeric_collector(to, report);
    if (opened != line_outcome::accepted) {
        free(to->host);
    }
    return opened;
}

void release_collector(collector *to) {
    if (to->socket >= 0) {
        close(to->socket);
    }
    free(to->host);
}

// "host=" and "port=": the values, the port's number and the collector,
// appended to the draft.
line_outcome read_collector(const char *line, size_t length, table_draft *draft,
                            line_report *report) {
    key_value value;
    char host[MAX_HOST_OR_PORT + 1];
    char port[MAX_HOST_OR_PORT + 1];
    if (!find_key(line, length, "host=", &value)) {
        return line_outcome::host_missing;
    }
    if (!copy_host_or_port(value, host)) {
        return line_outcome::host_too_long;
    }
    if (host[0] == '\0') {
        return line_outcome::host_empty;
    }
    if (!find_key(line, length, "port=", &value)) {
        return line_outcome::port_missing;
    }
    if (!copy_host_or_port(value, port)) {
        return line_outcome::port_too_long;
    }
    uint16_t number = 0;
    const line_outcome port_read = read_port(port, &number, report);
    if (port_read != line_outcome::accepted) {
        return port_read;
    }
    if (!make_room_for_one_more(&draft->collectors, draft->collectors_len)) {
        return line_outcome::out_of_memory;
    }
    collector *to = &draft->collectors[draft->collectors_len];
    const line_outcome made = make_collector(host, number, draft->lines, to, report);
    if (made != line_outcome::accepted) {
        return made;
    }
    report->collector_index = draft->collectors_len;
    draft->collectors_len++;
    return line_outcome::accepted;
}

// What a line that passed the type check holds beyond its type: the syslog
// and CEF headers, the collector, the timestamp choice and the namespaces;
// `work` is zero-filled.
line_outcome read_destination(const char *line, size_t length, configuration *work,
                              table_draft *draft, line_report *report) {
    report->syslog_status = setup_syslog_header(&work->syslog, line, length);
    if (report->syslog_status != syslog_setup_status::ok) {
        return line_outcome::syslog_header_failed;
    }
    report->cef_status = setup_cef_header(&work->cef, line, length);
    if (report->cef_status != cef_setup_status::ok) {
        return line_outcome::cef_header_failed;
    }
    const line_outcome destination = read_collector(line, length, draft, report);
    if (destination != line_outcome::accepted) {
        return destination;
    }
    work->collector_index = report->collector_index;
    work->rfc3164_timestamp = wants_rfc3164_timestamp(line, length);

    line_outcome outcome = line_outcome::accepted;
    const char *list =
        static_cast<const char *>(memmem(line, length, NAMESPACES_KEY, sizeof NAMESPACES_KEY - 1));
    if (list == nullptr) {
        outcome = line_outcome::namespaces_missing;
    } else {
        const int added =
            add_namespace_records(*work, list + sizeof NAMESPACES_KEY - 1, line + length, draft);
        if (added < 0) {
            outcome = line_outcome::out_of_memory;
        } else if (added == 0) {
            outcome = line_outcome::namespace_list_empty;
        } else {
            report->records_added = added;
        }
    }
    if (outcome != line_outcome::accepted) {
        // Nothing refers to the collector any more.
        draft->collectors_len--;
        release_collector(&draft->collectors[draft->collectors_len]);
    }
    return outcome;
}

bool blank(const char *line, size_t length) {
    for (size_t i = 0; i < length; i++) {
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            return false;
        }
    }
    return true;
}

// A line read but not used goes on the draft's list for the status; a
// list that cannot grow costs the entry, and the load says memory ran out.
void record_dropped_line(const char *line, size_t length, table_draft *draft, line_report *report) {
    if (blank(line, length)) {
        return;
    }
    if (!make_room_for_one_more(&draft->dropped, draft->dropped_len)) {
        report->out_of_memory = true;
        return;
    }
    draft->dropped[draft->dropped_len++] = {draft->lines, report->outcome, report->syslog_status,
                                            report->cef_status};
}

// The type check and the steps after it; `length` is without the newline.
line_outcome read_typed_line(const char *line, size_t length, table_draft *draft,
                             line_report *report) {
    key_value type;
    if (!find_key(line, length, "type=", &type)) {
        return line_outcome::type_missing;
    }
    if (!type_accepted(type)) {
        return line_outcome::type_not_accepted;
    }
    configuration work;
    memset(&work, 0, sizeof work);
    const line_outcome outcome = read_destination(line, length, &work, draft, report);
    if (outcome != line_outcome::accepted) {
        cleanup_syslog_header(&work.syslog);
        cleanup_cef_header(&work.cef);
    }
    return outcome;
}

const char *syslog_failure_reason(syslog_setup_status status) {
    switch (status) {
        case syslog_setup_status::facility_missing:
            return "facility= is missing";
        case syslog_setup_status::facility_unknown:
            return "facility is not in the facility table";
        case syslog_setup_status::priority_missing:
            return "priority= is missing";
        case syslog_setup_status::priority_unknown:
            return "priority is not in the priority table";
        case syslog_setup_status::host_syslog_missing:
            return "host_syslog= is missing";
        case syslog_setup_status::app_syslog_missing:
            return "app_syslog= is missing";
        case syslog_setup_status::out_of_memory:
        case syslog_setup_status::ok:
            break;
    }
    return "out of memory";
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

void read_configuration_line(const char *line, size_t length, table_draft *draft,
                             line_report *report) {
    *report = line_report{};
    report->collector_index = -1;
    draft->lines++;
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
    report->outcome = read_typed_line(line, length, draft, report);
    report->out_of_memory = report->out_of_memory || lost_for_want_of_memory(*report);
    if (report->outcome != line_outcome::accepted) {
        record_dropped_line(line, length, draft, report);
    }
}

int read_configuration_file(FILE *file, table_draft *draft, line_read_callback on_line,
                            void *context) {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    bool lost_for_memory = false;
    errno = 0;
    while ((got = getline(&line, &capacity, file)) != -1) {
        const int first_record = draft->records_len;
        line_report report;
        read_configuration_line(line, static_cast<size_t>(got), draft, &report);
        lost_for_memory = lost_for_memory || report.out_of_memory;
        if (on_line != nullptr) {
            on_line(context, line, static_cast<size_t>(got), first_record, report);
        }
    }
    int result = lost_for_memory ? -ENOMEM : 0;
    if (!feof(file)) {
        result = errno != 0 ? -errno : -EIO;
    }
    free(line);
    return result;
}

int loadconfig(const char *path, table_draft *draft) {
    *draft = table_draft{};
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return -errno;
    }
    const int result = read_configuration_file(file, draft, nullptr, nullptr);
    fclose(file);
    return result;
}

void release_table_draft(table_draft *draft) {
    for (int i = 0; i < draft->collectors_len; i++) {
        if (draft->collectors[i].socket >= 0) {
            close(draft->collectors[i].socket);
        }
    }
    release_draft_texts(draft);
}

bool same_line_as_previous(const configuration *records, int i) {
    return i > 0 && records[i].collector_index == records[i - 1].collector_index;
}

void release_draft_texts(table_draft *draft) {
    for (int i = 0; i < draft->records_len; i++) {
        const configuration &record = draft->records[i];
        if (!same_line_as_previous(draft->records, i)) {
            cleanup_syslog_header(&draft->records[i].syslog);
            cleanup_cef_header(&draft->records[i].cef);
        }
        free(record.namespace_);
    }
    for (int i = 0; i < draft->collectors_len; i++) {
        free(draft->collectors[i].host);
    }
    free(static_cast<void *>(draft->records));
    free(static_cast<void *>(draft->collectors));
    free(static_cast<void *>(draft->dropped));
    *draft = table_draft{};
}

const char *dropped_line_reason(const dropped_line &line) {
    switch (line.outcome) {
        case line_outcome::type_missing:
            return "type= is missing";
        case line_outcome::type_not_accepted:
            return "type is not syslog";
        case line_outcome::syslog_header_failed:
            return syslog_failure_reason(line.syslog_status);
        case line_outcome::cef_header_failed:
            return line.cef_status == cef_setup_status::version_zt_missing
                       ? "version_zt= is missing"
                       : "out of memory";
        case line_outcome::host_missing:
            return "host= is missing";
        case line_outcome::host_empty:
            return "host= is empty";
        case line_outcome::host_too_long:
            return "host= is longer than 255 bytes";
        case line_outcome::port_missing:
            return "port= is missing";
        case line_outcome::port_too_long:
            return "port= is longer than 255 bytes";
        case line_outcome::port_out_of_range:
            return "port is outside 1-65535";
        case line_outcome::port_unknown:
            return "port is no number and no UDP service";
        case line_outcome::resolve_failed:
            return "the address did not resolve";
        case line_outcome::no_socket:
            return "no socket for the collector";
        case line_outcome::namespaces_missing:
            return "namespaces= is missing";
        case line_outcome::namespace_list_empty:
            return "the namespaces= list is empty";
        case line_outcome::out_of_memory:
        case line_outcome::skipped_comment:
        case line_outcome::skipped_short:
        case line_outcome::accepted:
            break;
    }
    return "out of memory";
}

}  // namespace zt
