// SPDX-License-Identifier: MIT
// The table of destinations that rows walk, its first load and its
// replacement while rows run. A table is published whole through one
// atomic pointer; a row pins the table it loaded for the length of its
// walk, and a reload releases the table it replaced (block and sockets)
// only once no row pins it.
//
// Rows take no lock and allocate nothing: a pin is one atomic increment
// and one decrement of one of the table's counters. Reloads run one at a
// time under a mutex. So at most two tables are ever alive, the one in use
// and the one a reload is draining, and they are published from two fixed
// slots that are never freed while the library is loaded: a row that
// loaded a slot's address just before a reload retired it still increments
// a live counter, then sees on its second look that the slot is no longer
// current, and lets go without reading its table.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "destination_table.h"

namespace zt {

// The once-flag of the first load; zt_logger_init runs setup_configuration
// under it. Its name is the one the library has always given it.
extern pthread_once_t CONFIGURATION_ONCE;  // a once-flag: UPPER_CASE as a constant

// The first load: reads CONFIGURATION_PATH as the table's first contents,
// unless a reload has already made them.
void setup_configuration();

// Loads `path` as setup_configuration does, unless a table was loaded
// already. Like every first load it keeps what it could read: the lines
// before a read error, the lines that memory sufficed for. Returns 0, or
// load_table's negative error number (setup_configuration ignores it).
int load_destinations_once(const char *path);

// Reads `path` into a new table and makes it the one later rows use; the
// replaced table (and its background resolver) is released once the rows
// still walking it are done. Returns the number of records now in use.
// The table in use stays, and the result is negative, when the file cannot
// be opened or read or memory runs out while it is read (minus the error
// number), when the new table would hold no record (-ENODATA), and when
// none of its collectors could send because no host name resolved while
// the table in use has a collector that can (-EAGAIN).
long long reload_destinations(const char *path);

// Releases the table in use, and any a reload is still draining, once no
// row walks them: background resolver stopped, sockets closed, blocks
// freed, look-ups still in flight abandoned (name_lookup.h). Rows after it find no
// destination, and the next load is a first load again. The library's
// unload routine: the server unloads the library when the last of its
// functions is dropped.
void release_destinations();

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

}  // namespace zt
