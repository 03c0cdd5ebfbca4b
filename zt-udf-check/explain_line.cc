// SPDX-License-Identifier: MIT
#include "explain_line.h"

#include <netdb.h>

#include <cctype>
#include <cstring>

#include "address.h"
#include "line_warnings.h"
#include "lookup.h"
#include "printable.h"

namespace zt_check {

namespace {

using zt::line_outcome;

// The line as the reader's key searches see it: without its newline.
size_t searched_length(const char *line, size_t length) {
    return length > 0 && line[length - 1] == '\n' ? length - 1 : length;
}

// Writes the value of `key` on the line, quoted, as the library's own key
// search finds it.
void write_value(FILE *out, const char *line, size_t length, const char *key) {
    zt::key_value value;
    if (zt::find_key(line, length, key, &value)) {
        write_quoted(out, value.text, value.length);
    } else {
        fputs("(none)", out);
    }
}

const char *name_of_code(const zt::lookup_row *table, int rows, int code) {
    for (int i = 0; i < rows; i++) {
        if (table[i].code == code) {
            return table[i].name;
        }
    }
    return "?";
}

// `key` is given with its "=": 'facility "loc" is local4 (20)'.
void write_lookup(FILE *out, const char *line, size_t length, const char *key,
                  const zt::lookup_row *table, int rows, int code) {
    fprintf(out, "%.*s ", static_cast<int>(strlen(key) - 1), key);
    write_value(out, line, length, key);
    fprintf(out, " is %s (%d)", name_of_code(table, rows, code), code);
}

void explain_syslog_failure(FILE *out, const char *line, size_t length,
                            zt::syslog_setup_status status) {
    switch (status) {
        case zt::syslog_setup_status::facility_missing:
            fputs("dropped: \"facility=\" is missing", out);
            break;
        case zt::syslog_setup_status::facility_unknown:
            fputs("dropped: facility ", out);
            write_value(out, line, length, "facility=");
            fputs(" is not in the facility table", out);
            break;
        case zt::syslog_setup_status::priority_missing:
            fputs("dropped: \"priority=\" is missing", out);
            break;
        case zt::syslog_setup_status::priority_unknown:
            fputs("dropped: priority ", out);
            write_value(out, line, length, "priority=");
            fputs(" is not in the priority table", out);
            break;
        case zt::syslog_setup_status::host_syslog_missing:
            fputs("dropped: \"host_syslog=\" is missing", out);
            break;
        case zt::syslog_setup_status::app_syslog_missing:
            fputs("dropped: \"app_syslog=\" is missing", out);
            break;
        case zt::syslog_setup_status::out_of_memory:
        case zt::syslog_setup_status::ok:
            fputs("dropped: out of memory", out);
            break;
    }
}

void write_destination(FILE *out, const char *line, size_t length) {
    fputs("host ", out);
    write_value(out, line, length, "host=");
    fputs(" port ", out);
    write_value(out, line, length, "port=");
}

void explain_failure(FILE *out, const char *line, size_t length, const zt::line_report &report) {
    switch (report.outcome) {
        case line_outcome::skipped_comment:
            fputs("comment, skipped", out);
            break;
        case line_outcome::skipped_short:
            fputs("shorter than 3 characters, skipped", out);
            break;
        case line_outcome::type_missing:
            fputs("skipped: \"type=\" is missing", out);
            break;
        case line_outcome::type_not_accepted:
            fputs("skipped: type ", out);
            write_value(out, line, length, "type=");
            fputs(" is not accepted (only \"syslog\" or a leading part of it)", out);
            break;
        case line_outcome::syslog_header_failed:
            explain_syslog_failure(out, line, length, report.syslog_status);
            break;
        case line_outcome::cef_header_failed:
            fputs(report.cef_status == zt::cef_setup_status::version_zt_missing
                      ? "dropped: \"version_zt=\" is missing"
                      : "dropped: out of memory",
                  out);
            break;
        case line_outcome::host_missing:
            fputs("dropped: \"host=\" is missing", out);
            break;
        case line_outcome::host_empty:
            fputs("dropped: the \"host=\" value is empty", out);
            break;
        case line_outcome::host_too_long:
            fprintf(out, "dropped: the \"host=\" value is longer than %zu bytes",
                    zt::MAX_HOST_OR_PORT);
            break;
        case line_outcome::port_missing:
            fputs("dropped: \"port=\" is missing", out);
            break;
        case line_outcome::port_too_long:
            fprintf(out, "dropped: the \"port=\" value is longer than %zu bytes",
                    zt::MAX_HOST_OR_PORT);
            break;
        case line_outcome::port_out_of_range:
            fputs("dropped: port ", out);
            write_value(out, line, length, "port=");
            fputs(" is outside 1-65535", out);
            break;
        case line_outcome::port_unknown:
            fputs("dropped: port ", out);
            write_value(out, line, length, "port=");
            fputs(" is no number and no UDP service of the services database (/etc/services)", out);
            break;
        case line_outcome::resolve_failed:
            fputs("dropped: ", out);
            write_destination(out, line, length);
            fprintf(out, " did not resolve: %s", gai_strerror(report.error));
            break;
        case line_outcome::no_socket:
            fputs("dropped: no UDP socket for ", out);
            write_destination(out, line, length);
            fprintf(out, ": %s", strerror(-report.error));
            break;
        case line_outcome::namespaces_missing:
            fputs("dropped: \"namespaces=\" is missing", out);
            break;
        case line_outcome::namespace_list_empty:
            fputs("dropped: the \"namespaces=\" list is empty", out);
            break;
        case line_outcome::out_of_memory:
        case line_outcome::accepted:
            fputs("dropped: out of memory", out);
            break;
    }
}

void write_timestamp_mode(FILE *out, const char *line, size_t length, bool rfc3164) {
    if (rfc3164) {
        fputs("  timestamp rfc3164: each frame carries the local time\n", out);
        return;
    }
    zt::key_value value;
    if (zt::find_key(line, length, "timestamp=", &value)) {
        fputs("  timestamp none: ", out);
        write_quoted(out, value.text, value.length);
        fputs(" is not rfc3164, so frames carry no time\n", out);
    } else {
        fputs("  timestamp none: frames carry no time\n", out);
    }
    // Without a timestamp these collectors take the frame's host and
    // program names for part of the message.
    fputs(
        "  hint: rsyslog and syslog-ng will not find the host and program names in these "
        "frames; add timestamp=rfc3164\n",
        out);
}

// The collector as the logger would send to it now, or that it waits.
int write_collector(FILE *out, const char *line, size_t length, const zt::collector &to) {
    if (to.state == zt::collector_ready) {
        char address[ADDRESS_TEXT_SIZE];
        address_text(to.addr, to.addrlen, address);
        fprintf(out, "\n  collector %s (", address);
        write_destination(out, line, length);
        fputc(')', out);
        return 0;
    }
    fputs("\n  collector waiting (", out);
    write_destination(out, line, length);
    fputc(')', out);
    return 1;
}

int explain_accepted(FILE *out, const char *line, size_t length, int count,
                     const zt::configuration *added, const zt::collector &to) {
    const zt::configuration &first = added[0];
    fprintf(out, "accepted, %d namespace%s:", count, count == 1 ? "" : "s");
    bool key_in_namespace = false;
    for (int i = 0; i < count; i++) {
        fputc(' ', out);
        write_quoted(out, added[i].namespace_, strlen(added[i].namespace_));
        key_in_namespace = key_in_namespace || strchr(added[i].namespace_, '=') != nullptr;
    }
    const int waiting = write_collector(out, line, length, to);
    fputs("\n  ", out);
    write_lookup(out, line, length, "facility=", zt::FACILITY_LOOKUP, zt::FACILITY_ROWS,
                 first.syslog.facility);
    fputs(", ", out);
    write_lookup(out, line, length, "priority=", zt::PRIORITY_LOOKUP, zt::PRIORITY_ROWS,
                 first.syslog.priority);
    fprintf(out, ", PRI <%d>\n  host_syslog ", first.syslog.facility * 8 + first.syslog.priority);
    write_quoted(out, first.syslog.host, strlen(first.syslog.host));
    fputs(", app_syslog ", out);
    write_quoted(out, first.syslog.app, strlen(first.syslog.app));
    fputs(", version_zt ", out);
    write_quoted(out, first.cef.version, strlen(first.cef.version));
    fputc('\n', out);
    write_timestamp_mode(out, line, length, first.rfc3164_timestamp);
    if (key_in_namespace) {
        fputs(
            "  note: a namespace holds \"=\": \"namespaces=\" takes the rest of the line, "
            "so keep it last\n",
            out);
    }
    if (waiting == 0) {
        return 0;
    }
    fputs("warning: host ", out);
    write_value(out, line, length, "host=");
    fprintf(out,
            " did not resolve: %s; the logger keeps the line but sends nothing to it until a "
            "look-up in the background resolves the name\n",
            zt::collector_error_text(to.error));
    return 1;
}

// A line that looks like a comment but is read as a destination line.
bool indented_comment(const char *line, size_t length) {
    size_t i = 0;
    while (i < length && isspace(static_cast<unsigned char>(line[i])) != 0) {
        i++;
    }
    return i > 0 && i < length && line[i] == '#';
}

}  // namespace

int explain_line(FILE *out, int number, const char *line, size_t length,
                 const zt::line_report &report, const zt::configuration *added,
                 const zt::collector *to) {
    const size_t searched = searched_length(line, length);
    fprintf(out, "line %d: ", number);
    int warnings = 0;
    if (report.outcome == line_outcome::accepted && report.records_added > 0) {
        warnings += explain_accepted(out, line, searched, report.records_added, added, *to);
        warnings += warn_about_line(out, line, searched, added, report.records_added, *to);
    } else {
        explain_failure(out, line, searched, report);
        fputc('\n', out);
    }
    if (report.outcome != line_outcome::skipped_comment && indented_comment(line, searched)) {
        fputs("  note: only a \"#\" in the first column makes a comment\n", out);
    }
    if (report.outcome > line_outcome::skipped_short && searched > 0 &&
        line[searched - 1] == '\r') {
        fputs(
            "warning: the line ends in a carriage return (a file saved with DOS line ends), "
            "which belongs to its last value\n",
            out);
        warnings++;
    }
    return warnings;
}

}  // namespace zt_check
