// SPDX-License-Identifier: MIT
#include "status.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

#include "table_in_use.h"

namespace zt {

namespace {

// Writes `when` in UTC to the second: 0 becomes "1970-01-01T00:00:00Z". The sample text sizes the
// buffer, 20 characters plus the zero. A time gmtime_r can't convert, or a year of more than four
// digits, for which strftime finds no room and returns 0, is written as null.
void append_time(json_text *text, time_t when) {
    tm utc{};
    char written[sizeof "2025-01-05T12:34:56Z"];
    if (gmtime_r(&when, &utc) == nullptr ||
        strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        append_raw(text, "null");
        return;
    }
    append_string(text, written);
}

// A negative `load_result` is an errno value negated, so -ENOENT gives "No such file or
// directory". Zero and above mean the load worked and give null.
void append_load_error(json_text *text, int load_result) {
    if (load_result >= 0) {
        append_raw(text, "null");
        return;
    }
    // Returns null for a number that is no known errno, hence the fallback text. Its descriptions
    // are not translated, so the member reads the same in any locale.
    const char *description = strerrordesc_np(-load_result);
    append_string(text, description != nullptr ? description : "unknown error");
}

// The address a ready collector sends to, in numbers; null while waiting.
void append_address(json_text *text, const collector &to) {
    char host[NI_MAXHOST];
    // The state is tested first, with acquire order, so `addr` and `addrlen` are read only once
    // the collector is seen as ready. NI_NUMERICHOST keeps getnameinfo from asking a name server.
    if (load_acquire(to.state) != collector_ready ||
        getnameinfo(reinterpret_cast<const sockaddr *>(&to.addr),
                    static_cast<socklen_t>(to.addrlen), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        append_raw(text, "null");
        return;
    }
    append_string(text, host);
}

// The namespaces of the records from `*next` on that belong to collector
// `index`; a line's records sit together, in the order of the collectors.
void append_namespaces(json_text *text, const destination_table &table, int index, int *next) {
    // Calls must go through the collectors in ascending order and share one `*next`. With records
    // of collectors 0, 0, 1, the call for 0 writes two names and leaves `*next` at 2, and the call
    // for 1 starts there. A skipped collector would leave `*next` stuck on its records and the
    // later arrays empty. A collector without records gives [].
    append_raw(text, "[");
    bool first = true;
    while (*next < table.records_len && table.records[*next].collector_index == index) {
        append_raw(text, first ? "" : ", ");
        append_string(text, table.records[*next].namespace_);
        first = false;
        (*next)++;
    }
    append_raw(text, "]");
}

void append_collector(json_text *text, const destination_table &table, int index, int *next) {
    const collector &to = table.collectors[index];
    const line_counters counts = collector_totals(table, index);
    // Read once, so that the "state" and "error" members agree even if the collector turns ready
    // while they are written.
    const bool ready = load_acquire(to.state) == collector_ready;
    append_raw(text, "{\"line\": ");
    append_number(text, static_cast<uint64_t>(to.line_number));
    append_raw(text, ", \"host\": ");
    append_string(text, to.host);
    append_raw(text, ", \"port\": ");
    append_number(text, to.port);
    append_raw(text, ", \"address\": ");
    append_address(text, to);
    append_raw(text, ready ? ", \"state\": \"ready\", \"error\": "
                           : ", \"state\": \"waiting\", \"error\": ");
    // A null pointer is written as JSON null, so a ready collector shows no error whatever `error`
    // holds.
    append_string(text, ready ? nullptr : collector_error_text(load_relaxed(to.error)));
    append_raw(text, ", \"tries\": ");
    append_number(text, static_cast<uint64_t>(load_relaxed(to.tries)));
    append_raw(text, ", \"namespaces\": ");
    append_namespaces(text, table, index, next);
    append_raw(text, ", \"sent\": ");
    append_number(text, counts.sent);
    append_raw(text, ", \"dropped\": ");
    append_number(text, counts.dropped);
    append_raw(text, ", \"failed\": ");
    append_number(text, counts.failed);
    append_raw(text, "}");
}

void append_dropped_lines(json_text *text, const destination_table &table) {
    append_raw(text, "[");
    for (int i = 0; i < table.dropped_len; i++) {
        append_raw(text, i == 0 ? "{\"line\": " : ", {\"line\": ");
        append_number(text, static_cast<uint64_t>(table.dropped[i].line_number));
        append_raw(text, ", \"reason\": ");
        append_string(text, dropped_line_reason(table.dropped[i]));
        append_raw(text, "}");
    }
    append_raw(text, "]");
}

}  // namespace

void format_status(const destination_table *table, json_text *text) {
    // The same four members as for a loaded table, so a reader needs no special case.
    if (table == nullptr) {
        append_raw(text,
                   "{\"loaded_at\": null, \"load_error\": null, \"lines\": [], "
                   "\"dropped\": []}");
        return;
    }
    append_raw(text, "{\"loaded_at\": ");
    append_time(text, table->loaded_at);
    append_raw(text, ", \"load_error\": ");
    append_load_error(text, table->load_result);
    append_raw(text, ", \"lines\": [");
    // Carried from one collector to the next, so all the arrays together take a single pass over
    // the records.
    int next_record = 0;
    for (int i = 0; i < table->collectors_len; i++) {
        append_raw(text, i == 0 ? "" : ", ");
        append_collector(text, *table, i, &next_record);
    }
    append_raw(text, "], \"dropped\": ");
    append_dropped_lines(text, *table);
    append_raw(text, "}");
}

void status_of_table_in_use(json_text *text) {
    const table_pin pin = pin_destinations();
    format_status(pin.table, text);
    // Only after format_status has returned, since it reads hosts and namespaces straight from the
    // table.
    unpin_destinations(pin);
}

}  // namespace zt
