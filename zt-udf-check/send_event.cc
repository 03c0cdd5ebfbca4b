// SPDX-License-Identifier: MIT
#include "send_event.h"

#include <cstring>
#include <vector>

#include "address.h"
#include "printable.h"
#include "row.h"
#include "zt_logger.h"

namespace zt_check {

namespace {

// Sends one event through the library's own walk and reports what became of it. send_event builds
// the argument record and has its count checked, then hands show_datagram to the walk as a
// callback, with this struct as its untyped context. The callback prints each datagram and counts
// it in the caller's summary; show_waiting then adds the matching records whose collector has no
// address yet. The three counters together tell whether the namespace matched anything.
struct send_context {
    FILE *out;
    send_summary *summary;
};

void show_datagram(const zt::configuration &record, const zt::collector &to, const char *datagram,
                   size_t length, int send_error, void *context) {
    // The context must be the send_context that send_event passes; it lives on that function's
    // stack for the length of the walk.
    auto *shown = static_cast<send_context *>(context);
    char address[ADDRESS_TEXT_SIZE];
    address_text(to.addr, to.addrlen, address);
    fprintf(shown->out, "namespace ");
    write_quoted(shown->out, record.namespace_, strlen(record.namespace_));
    // A nonzero send_error is an errno value. The datagram's text is printed in both cases, so a
    // failed send still shows what was formatted.
    if (send_error != 0) {
        shown->summary->failed++;
        fprintf(shown->out, ": send to %s failed: %s\n  ", address, strerror(send_error));
    } else {
        shown->summary->sent++;
        fprintf(shown->out, ": sent %zu bytes to %s\n  ", length, address);
    }
    write_printable(shown->out, datagram, length);
    fputc('\n', shown->out);
}

// The matching records the walk passed over: their collector waits for
// its host, so the function would send them nothing either.
void show_waiting(FILE *out, const zt::destination_table &table, const UDF_ARGS &args,
                  send_summary *summary) {
    for (int i = 0; i < table.records_len; i++) {
        const zt::configuration &record = table.records[i];
        const zt::collector &to = table.collectors[record.collector_index];
        // Ready collectors are left out because the callback has already told of them; counting
        // them here would report a record twice.
        if (to.state != zt::collector_waiting ||
            !zt::namespace_matches(record.namespace_, args.args[0], args.lengths[0])) {
            continue;
        }
        summary->waiting++;
        fputs("namespace ", out);
        write_quoted(out, record.namespace_, strlen(record.namespace_));
        fputs(": nothing sent, the collector's host ", out);
        write_quoted(out, to.host, strlen(to.host));
        fputs(" has not resolved\n", out);
    }
}

}  // namespace

void send_event(FILE *out, const zt::destination_table &table, int count, char *const *texts,
                send_summary *summary) {
    *summary = send_summary{};
    // The server's records, as it fills them for the row after init.
    std::vector<char *> pointers(texts, texts + count);
    std::vector<unsigned long> lengths(static_cast<size_t>(count));
    std::vector<Item_result> types(static_cast<size_t>(count), STRING_RESULT);
    for (int i = 0; i < count; i++) {
        lengths[static_cast<size_t>(i)] = strlen(texts[i]);
    }
    UDF_ARGS args;
    // Zeroes the fields that are not set below, so that none holds a stray value.
    memset(&args, 0, sizeof args);
    args.arg_count = static_cast<unsigned int>(count);
    args.arg_type = types.data();
    args.args = pointers.data();
    args.lengths = lengths.data();

    char message[MYSQL_ERRMSG_SIZE];
    // Returns before the walk, so a refused call sends nothing and leaves all three counters at
    // zero.
    if (zt::refuse_argument_count(args, message)) {
        fprintf(out, "the SQL function refuses these arguments: %s\n", message);
        summary->refused = true;
        return;
    }
    send_context context = {out, summary};
    zt::log_event(table, args, show_datagram, &context);
    show_waiting(out, table, args, summary);
    // Holds only when no record matched: a match that is merely waiting has already been explained
    // by show_waiting.
    if (summary->sent + summary->failed + summary->waiting == 0) {
        fputs("no destination serves namespace ", out);
        write_quoted(out, texts[0], lengths[0]);
        fputs(": nothing sent\n", out);
    }
}

}  // namespace zt_check
