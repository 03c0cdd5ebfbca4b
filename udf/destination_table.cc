// SPDX-License-Identifier: MIT
#include "destination_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "collector_names.h"

namespace zt {

namespace {

// Turns a table_draft into a destination_table and serves the finished table's counters and
// readiness. load_table reads the draft, resolves its collectors' names, then has lay_out_table
// move everything into one block. Building the block takes two passes that must agree: block_size
// adds up the bytes, and lay_out spends them through a text_area that checks no bounds. Sockets,
// dropped lines and running look-ups change owner on the way, and release_table gives all of them
// back.
constexpr size_t CACHE_LINE = 64;

// Counts the terminating zero, so "db1" takes 4 bytes. A null text takes none, matching place,
// which copies nothing for it.
size_t text_size(const char *text) {
    return text != nullptr ? strlen(text) + 1 : 0;
}

// The heads are measured by their stored lengths, not by strlen, and get no terminating zero;
// readers must use the length fields.
size_t heads_size(const configuration &record) {
    return record.syslog.frame_head_length + record.cef.head_length;
}

size_t header_texts_size(const configuration &record) {
    return text_size(record.syslog.host) + text_size(record.syslog.app) +
           text_size(record.cef.vendor) + text_size(record.cef.product) +
           text_size(record.cef.version);
}

// Must count every byte that lay_out places. A text added to one and not to the other makes the
// copies run past the end of the block.
size_t block_size(const table_draft &draft) {
    size_t size = static_cast<size_t>(draft.records_len) * sizeof(configuration) +
                  static_cast<size_t>(draft.collectors_len) * sizeof(collector);
    for (int i = 0; i < draft.records_len; i++) {
        size += text_size(draft.records[i].namespace_);
        // Heads and header texts count once per line, under the same test that place_heads and
        // place_header_texts use to share them. The namespace differs per record and is counted
        // each time.
        if (!same_line_as_previous(draft.records, i)) {
            size += heads_size(draft.records[i]) + header_texts_size(draft.records[i]);
        }
    }
    for (int i = 0; i < draft.collectors_len; i++) {
        size += text_size(draft.collectors[i].host);
    }
    return size;
}

// The free part of the block, behind the records and collectors, filled
// from its start.
struct text_area {
    // Where the next text goes. No end is kept, so block_size alone guarantees that there is room.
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

void place_heads(text_area *area, const configuration *loaded, int records_len,
                 configuration *records) {
    for (int i = 0; i < records_len; i++) {
        configuration &record = records[i];
        // The draft is asked, not `records`, whose pointers are being rewritten in this loop. The
        // answer for index 0 must be false, since the branch reads record i - 1.
        if (same_line_as_previous(loaded, i)) {
            // The previous record already points into the block, so sharing carries on along a
            // line: record 1 takes the pointer of record 0, and record 2 takes it from record 1.
            record.syslog.frame_head = records[i - 1].syslog.frame_head;
            record.cef.head = records[i - 1].cef.head;
            continue;
        }
        record.syslog.frame_head =
            place(area, loaded[i].syslog.frame_head, loaded[i].syslog.frame_head_length);
        record.cef.head = place(area, loaded[i].cef.head, loaded[i].cef.head_length);
    }
}

void place_header_texts(text_area *area, const configuration *loaded, int records_len,
                        configuration *records) {
    for (int i = 0; i < records_len; i++) {
        configuration &record = records[i];
        // The same sharing as in place_heads, in a pass of its own so that these rarely read texts
        // end up behind all the heads.
        if (same_line_as_previous(loaded, i)) {
            record.syslog.host = records[i - 1].syslog.host;
            record.syslog.app = records[i - 1].syslog.app;
            record.cef.vendor = records[i - 1].cef.vendor;
            record.cef.product = records[i - 1].cef.product;
            record.cef.version = records[i - 1].cef.version;
            continue;
        }
        record.syslog.host = place_text(area, loaded[i].syslog.host);
        record.syslog.app = place_text(area, loaded[i].syslog.app);
        record.cef.vendor = place_text(area, loaded[i].cef.vendor);
        record.cef.product = place_text(area, loaded[i].cef.product);
        record.cef.version = place_text(area, loaded[i].cef.version);
    }
}

// Copies the records and collectors into the block and points them at
// copies of their texts behind them, in the order rows read them; the
// records of a line share one copy, as they shared the reader's.
void lay_out(const table_draft &draft, configuration *records, collector *collectors) {
    const auto records_len = static_cast<size_t>(draft.records_len);
    const auto collectors_len = static_cast<size_t>(draft.collectors_len);
    // This also copies the pointers to the draft's texts. They are valid only until the draft's
    // texts are released, so each one must be replaced below.
    memcpy(static_cast<void *>(records), draft.records, records_len * sizeof(configuration));
    memcpy(static_cast<void *>(collectors), draft.collectors, collectors_len * sizeof(collector));
    // Texts start right behind the last collector; being plain bytes, they need no alignment.
    text_area area = {reinterpret_cast<char *>(collectors + collectors_len)};
    for (size_t i = 0; i < records_len; i++) {
        records[i].namespace_ = place_text(&area, draft.records[i].namespace_);
    }
    place_heads(&area, draft.records, draft.records_len, records);
    place_header_texts(&area, draft.records, draft.records_len, records);
    for (size_t i = 0; i < collectors_len; i++) {
        collectors[i].host = place_text(&area, draft.collectors[i].host);
    }
}

// Zeroed counters for `collectors_len` collectors in every shard.
line_counters *allocate_counters(int collectors_len, size_t *stride) {
    // With 32-byte counters, two fit a line, and the stride is rounded up to a multiple of two: 3
    // collectors give (3 + 1) / 2 * 2 = 4 entries per shard, the last of them unused.
    constexpr size_t PER_LINE = CACHE_LINE / sizeof(line_counters);
    *stride = (static_cast<size_t>(collectors_len) + PER_LINE - 1) / PER_LINE * PER_LINE;
    const size_t size = COUNTER_SHARDS * *stride * sizeof(line_counters);
    void *counters = nullptr;
    if (posix_memalign(&counters, CACHE_LINE, size) != 0) {
        return nullptr;
    }
    memset(counters, 0, size);
    return static_cast<line_counters *>(counters);
}

bool any_in_flight(name_lookup *const *lookups, int count) {
    for (int i = 0; i < count; i++) {
        if (lookups[i] != nullptr) {
            return true;
        }
    }
    return false;
}

// The draft's names resolved at once; the look-ups still running at the
// deadline are kept for the table. False when memory ran out (the
// collectors then wait, and the background resolver tries them later).
bool resolve_draft_names(table_draft *draft, name_lookup ***in_flight) {
    *in_flight = nullptr;
    if (draft->collectors_len == 0) {
        return true;
    }
    name_lookup **lookups = allocate_lookup_slots(static_cast<size_t>(draft->collectors_len));
    if (lookups == nullptr) {
        return false;
    }
    resolve_collector_names(draft->collectors, draft->collectors_len, lookups,
                            LOAD_NAME_DEADLINE_MS);
    // The array is kept only if a look-up is still running; otherwise the caller gets null and has
    // nothing to abandon.
    if (any_in_flight(lookups, draft->collectors_len)) {
        *in_flight = lookups;
    } else {
        free(static_cast<void *>(lookups));
    }
    return true;
}

// `count` must be the number of slots the array was allocated with. Null is accepted, as most
// paths may have no look-up left.
void abandon_lookups(name_lookup **lookups, int count) {
    if (lookups == nullptr) {
        return;
    }
    abandon_name_lookups(lookups, static_cast<size_t>(count));
    free(static_cast<void *>(lookups));
}

}  // namespace

int lay_out_table(table_draft *draft, destination_table *table) {
    *table = destination_table{};
    // The dropped lines move over before anything can fail, so the table reports them even when it
    // has no records or memory runs out. Clearing the draft's fields leaves the table as their
    // only owner.
    table->dropped = draft->dropped;
    table->dropped_len = draft->dropped_len;
    draft->dropped = nullptr;
    draft->dropped_len = 0;
    if (draft->records_len == 0) {
        release_table_draft(draft);
        return 0;
    }
    auto *block = static_cast<configuration *>(malloc(block_size(*draft)));
    size_t stride = 0;
    line_counters *counters = allocate_counters(draft->collectors_len, &stride);
    // Both allocations are checked together; free accepts the one that is null. No table field but
    // the dropped lines is set yet, so the table stays empty.
    if (block == nullptr || counters == nullptr) {
        free(static_cast<void *>(block));
        free(static_cast<void *>(counters));
        release_table_draft(draft);
        return -ENOMEM;
    }
    auto *collectors = reinterpret_cast<collector *>(block + draft->records_len);
    lay_out(*draft, block, collectors);
    table->records = block;
    table->records_len = draft->records_len;
    table->collectors = collectors;
    table->collectors_len = draft->collectors_len;
    table->counters = counters;
    table->counter_stride = stride;
    // Only the texts are released here, not the whole draft: the collectors copied into the block
    // carry the same socket descriptors, which now belong to the table.
    release_draft_texts(draft);
    return 0;
}

int load_table(const char *path, destination_table *table) {
    table_draft draft{};
    const int read = loadconfig(path, &draft);
    name_lookup **in_flight = nullptr;
    // Runs before the layout, so that the block receives the collectors as the resolution left
    // them.
    const bool resolved = resolve_draft_names(&draft, &in_flight);
    // Saved now because lay_out_table releases the draft, while abandoning the look-ups afterwards
    // still needs the count.
    const int collectors_len = draft.collectors_len;
    // Done even when loadconfig reported an error, so that the table keeps what was read.
    const int laid_out = lay_out_table(&draft, table);
    if (laid_out == 0) {
        table->lookups = in_flight;
    } else {
        abandon_lookups(in_flight, collectors_len);
    }
    table->loaded_at = time(nullptr);
    int result = read;
    // The first failure wins: the reader's, then the layout's, then the resolver's. If only the
    // resolver lacked memory, the result is -ENOMEM although the table is complete and usable.
    if (result == 0) {
        result = laid_out != 0 ? laid_out : (resolved ? 0 : -ENOMEM);
    }
    table->load_result = result;
    return result;
}

// The sockets and the collector count are read before the block is freed, because the collectors
// lie inside it. The final reset makes a second call harmless.
void release_table(destination_table *table) {
    for (int i = 0; i < table->collectors_len; i++) {
        if (table->collectors[i].socket >= 0) {
            close(table->collectors[i].socket);
        }
    }
    abandon_lookups(table->lookups, table->collectors_len);
    free(static_cast<void *>(table->records));
    free(static_cast<void *>(table->counters));
    free(static_cast<void *>(table->dropped));
    *table = destination_table{};
}

// The index must be below collectors_len. With a stride of 4, collector 2 in shard 3 is entry 3 *
// 4 + 2 = 14. A table without counters gives zeros.
line_counters collector_totals(const destination_table &table, int collector_index) {
    line_counters total{};
    for (size_t shard = 0; shard < COUNTER_SHARDS && table.counters != nullptr; shard++) {
        const line_counters &one =
            table.counters[shard * table.counter_stride + static_cast<size_t>(collector_index)];
        // Each load is atomic, but rows may count between them, so the totals are not a snapshot
        // of one moment.
        total.sent += __atomic_load_n(&one.sent, __ATOMIC_RELAXED);
        total.dropped += __atomic_load_n(&one.dropped, __ATOMIC_RELAXED);
        total.failed += __atomic_load_n(&one.failed, __ATOMIC_RELAXED);
    }
    return total;
}

// Stops at the first ready collector; a table without collectors gives false.
bool has_ready_collector(const destination_table &table) {
    for (int i = 0; i < table.collectors_len; i++) {
        if (load_acquire(table.collectors[i].state) == collector_ready) {
            return true;
        }
    }
    return false;
}

}  // namespace zt
