// SPDX-License-Identifier: MIT
// A loaded table of destinations as rows walk it: one block of memory that
// holds the records, the lines' collectors and every text they point to,
// and owns the collectors' sockets; beside it the counters of what each
// collector's datagrams became, and what the status tells about the load.
//
// A row's send makes the processor forget its page mappings (and much of
// its caches), so every page a row reads costs it again on every row, and a
// page reached through a pointer read from another page costs after it.
// So a table is one block: the records first, then the collectors, then the
// namespaces rows compare, then the heads a matching row copies, then the
// texts only the setup, the status and the rare long or timed event read.
// A small table is a page or two, whatever the allocator had done with the
// line reader's copies.
//
// The counters are written by every row that sends, so they are sharded:
// COUNTER_SHARDS runs of one counter record per collector, each run on
// cache lines of its own, and a row counts in the run of its thread's shard
// (the shard of its table pin, table_in_use.h). Nothing a row writes shares a
// cache line with what a row of another shard writes; the status sums the
// runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "configuration.h"
#include "name_lookup.h"

namespace zt {

constexpr size_t COUNTER_SHARDS = 32;

// What one collector's datagrams became, in one shard. Two fit a cache
// line, so a run of an even number of them starts on a line of its own.
struct alignas(32) line_counters {
    uint64_t sent;     // taken by the kernel
    uint64_t dropped;  // refused because the socket or the interface queue was full
    uint64_t failed;   // refused for another reason (see count_send, row.cc)
};

struct destination_table {
    configuration *records;  // the block; null for a table without records
    int records_len;
    collector *collectors;  // in the block, one per accepted line
    int collectors_len;
    line_counters *counters;  // COUNTER_SHARDS runs of counter_stride entries
    size_t counter_stride;
    dropped_line *dropped;  // the lines read but not used
    int dropped_len;
    // Per collector, the look-up of its name still in flight at the end of
    // the load, for the background resolver to go on with; null when none was.
    name_lookup **lookups;
    time_t loaded_at;
    int load_result;  // what load_table returned
};

// Lays the line reader's draft out as one table: measures what it holds,
// allocates the block once and copies the records, collectors and texts
// into it. The table takes over the collectors' sockets and the list of
// dropped lines, and the draft is released, whatever the result. Returns 0,
// or -ENOMEM (the table is then empty and the sockets are closed).
int lay_out_table(table_draft *draft, destination_table *table);

// loadconfig's draft of the file at `path`, its names resolved
// (resolve_collector_names, LOAD_NAME_DEADLINE_MS), laid out as one table.
// Returns loadconfig's result, or -ENOMEM when memory ran out later (the
// table then empty when it was the block); the table holds what was read
// either way.
int load_table(const char *path, destination_table *table);

// Closes the table's sockets, abandons its look-ups still in flight
// (name_lookup.h) and frees its memory; the table is empty afterwards.
void release_table(destination_table *table);

// The counters of one collector summed over the shards.
line_counters collector_totals(const destination_table &table, int collector_index);

// The run of counters of `shard`.
inline line_counters *counters_of_shard(const destination_table &table, size_t shard) {
    return table.counters != nullptr ? table.counters + shard * table.counter_stride : nullptr;
}

// Whether any collector of the table can send now.
bool has_ready_collector(const destination_table &table);

}  // namespace zt
