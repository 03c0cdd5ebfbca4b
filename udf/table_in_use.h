// SPDX-License-Identifier: MIT
// The table of destinations that rows walk, published whole through one
// atomic pointer; a row pins the table it loaded for the length of its
// walk, and a table that was replaced is released (block and sockets) only
// once no row pins it.
//
// Rows take no lock and allocate nothing: a pin is one atomic increment
// and one decrement of one of the table's counters. Loads run one at a
// time (table_loads.h). So at most two tables are ever alive, the one in
// use and the one a load is draining, and they are published from two
// fixed slots that are never freed while the library is loaded: a row that
// loaded a slot's address just before a load retired it still increments a
// live counter, then sees on its second look that the slot is no longer
// current, and lets go without reading its table.
#pragma once

#include <atomic>
#include <cstddef>

#include "destination_table.h"

namespace zt {

// A row's hold on the table in use: the table, and the counter the pin
// incremented, which the unpin decrements. The counter's shard is the
// thread's, and the row counts its sends in that shard's counters too.
struct table_pin {
    const destination_table *table;  // null before any load or after the release
    std::atomic<long> *counter;      // null when nothing is pinned
    size_t shard;
};

// The table a row walks, pinned until unpin_destinations.
table_pin pin_destinations();
void unpin_destinations(const table_pin &pin);

// For the loads only, one at a time (table_loads.cc holds them under its
// mutex):

// The table in use, unpinned; null when there is none.
const destination_table *table_in_use();

// Makes `table` the one later rows walk, with a background resolver of its
// own, then releases the table it replaces once no row walks it.
void publish_table(const destination_table &table);

// Retires the table in use as a publish does, with no table after it, and
// releases both slots' tables: rows after it find no destination.
void retire_all_tables();

}  // namespace zt
