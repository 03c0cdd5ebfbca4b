// SPDX-License-Identifier: MIT
#include "destination_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zt {

namespace {

// A line's records sit together and share its socket and texts.
bool same_line_as_previous(const configuration *records, int i) {
    // Record 0 has none before it and starts a line. Comparing the numbers is enough, since two
    // sockets open at once have different descriptors.
    return i > 0 && records[i].socket == records[i - 1].socket;
}

size_t text_size(const char *text) {
    // Counts the terminator: "db1" takes 4 bytes, an empty text 1 and a null text none.
    return text != nullptr ? strlen(text) + 1 : 0;
}

size_t heads_size(const configuration &record) {
    // Heads are measured by their stored lengths and have no terminator added.
    return record.syslog.frame_head_length + record.cef.head_length;
}

size_t header_texts_size(const configuration &record) {
    return text_size(record.syslog.host) + text_size(record.syslog.app) +
           text_size(record.cef.vendor) + text_size(record.cef.product) +
           text_size(record.cef.version);
}

size_t table_size(const configuration *records, int records_len) {
    // The sum must follow the rules by which lay_out copies, because the copying checks no bound.
    // A line with "radius" and "dhcp" counts two records, 7 and 5 bytes of names, and its heads
    // and header texts once. A text added to one side only would make the two disagree.
    size_t size = static_cast<size_t>(records_len) * sizeof(configuration);
    for (int i = 0; i < records_len; i++) {
        size += text_size(records[i].namespace_);
        if (!same_line_as_previous(records, i)) {
            size += heads_size(records[i]) + header_texts_size(records[i]);
        }
    }
    return size;
}

// The free part of the block, behind the records, filled from its start.
struct text_area {
    // Carries no end: table_size has to have reserved enough before anything is placed.
    char *next;
};

// Copies `length` bytes of `text` into the area; a null text stays null.
char *place(text_area *area, const char *text, size_t length) {
    if (text == nullptr) {
        return nullptr;
    }
    char *placed = area->next;
    memcpy(placed, text, length);
    area->next += length;
    return placed;
}

char *place_text(text_area *area, const char *text) {
    return place(area, text, text_size(text));
}

// Copies the records into the block and points them at copies of their
// texts behind them, in the order rows read them; the records of a line
// share one copy, as they shared the reader's.
void lay_out(const configuration *loaded, int records_len, configuration *records) {
    // Brings over sockets, addresses, lengths and flags in one go. The text pointers still lead to
    // the reader's copies until the loops below replace them.
    memcpy(static_cast<void *>(records), loaded,
           static_cast<size_t>(records_len) * sizeof(configuration));
    // Texts need no alignment, so they are packed directly behind the last record.
    text_area area = {reinterpret_cast<char *>(records + records_len)};
    for (int i = 0; i < records_len; i++) {
        records[i].namespace_ = place_text(&area, loaded[i].namespace_);
    }
    // A loop of its own, so that all namespaces lie together before the first head.
    for (int i = 0; i < records_len; i++) {
        configuration &record = records[i];
        if (same_line_as_previous(loaded, i)) {
            // The previous record already points into the block because the loop runs upwards, so
            // a third record of a line gets the same copy through the second.
            record.syslog.frame_head = records[i - 1].syslog.frame_head;
            record.cef.head = records[i - 1].cef.head;
            continue;
        }
        record.syslog.frame_head =
            place(&area, loaded[i].syslog.frame_head, loaded[i].syslog.frame_head_length);
        record.cef.head = place(&area, loaded[i].cef.head, loaded[i].cef.head_length);
    }
    for (int i = 0; i < records_len; i++) {
        configuration &record = records[i];
        if (same_line_as_previous(loaded, i)) {
            record.syslog.host = records[i - 1].syslog.host;
            record.syslog.app = records[i - 1].syslog.app;
            record.cef.vendor = records[i - 1].cef.vendor;
            record.cef.product = records[i - 1].cef.product;
            record.cef.version = records[i - 1].cef.version;
            continue;
        }
        record.syslog.host = place_text(&area, loaded[i].syslog.host);
        record.syslog.app = place_text(&area, loaded[i].syslog.app);
        record.cef.vendor = place_text(&area, loaded[i].cef.vendor);
        record.cef.product = place_text(&area, loaded[i].cef.product);
        record.cef.version = place_text(&area, loaded[i].cef.version);
    }
}

}  // namespace

int lay_out_table(configuration *records, int records_len, destination_table *table) {
    *table = destination_table{};
    if (records_len == 0) {
        // No block is made for an empty table; free also accepts a null array.
        free(records);
        return 0;
    }
    auto *block = static_cast<configuration *>(malloc(table_size(records, records_len)));
    if (block == nullptr) {
        release_configuration_records(records, records_len);
        return -ENOMEM;
    }
    lay_out(records, records_len, block);
    // Must follow lay_out, which reads these texts. The sockets stay open, as the block's records
    // now hold them.
    release_configuration_texts(records, records_len);
    table->records = block;
    table->records_len = records_len;
    return 0;
}

int load_table(const char *path, destination_table *table) {
    configuration *records = nullptr;
    int records_len = 0;
    const int read = loadconfig(path, &records, &records_len);
    // Runs even after a failed read, so the records read before the error end up in the table or
    // are released.
    const int laid_out = lay_out_table(records, records_len, table);
    // The read error comes first when both steps fail.
    return read != 0 ? read : laid_out;
}

void release_table(destination_table *table) {
    for (int i = 0; i < table->records_len; i++) {
        // One close per line: a second close of the same number could hit a descriptor opened
        // elsewhere in between. The comparison still works after a close, as the number stays in
        // the record.
        if (!same_line_as_previous(table->records, i)) {
            close(table->records[i].socket);
        }
    }
    // Comes after the loop, which reads the sockets from this block; the texts go with it.
    free(table->records);
    *table = destination_table{};
}

}  // namespace zt
