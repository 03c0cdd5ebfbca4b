// SPDX-License-Identifier: MIT
// The table of destinations that rows walk, and its replacement while rows
// run. A table is published whole through one atomic pointer; a row pins
// the table it loaded for the length of its walk, and a reload frees the
// table it replaced (records, texts, sockets) only once no row pins it.
//
// Rows take no lock and allocate nothing: a pin is one atomic increment
// and one decrement of one of the table's counters. Reloads run one at a time
// under a mutex. So at most two tables are ever alive, the one in use and
// the one a reload is draining, and they live in two fixed slots that are
// never freed while the library is loaded: a row that loaded a slot's address just before a reload
// retired it still increments a live counter, then sees on its second look
// that the slot is no longer current, and lets go without reading it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "configuration.h"

namespace zt {

// Rows spread their pins over counters of a cache line each, chosen by the
// calling thread: with one shared counter, every row of every connection
// would pass that line from core to core twice per row. A reload waits for
// all of them to be 0.
constexpr size_t PIN_COUNTERS = 32;

struct alignas(64) pin_counter {
    std::atomic<long> rows_walking;  // rows of the threads mapped here walking this table now
};

// Room in a slot for a copy of a small table's records and of the texts a
// row reads of them.
constexpr size_t SLOT_COPY_BYTES = size_t{6} * 1024;

// A row's send makes the processor forget its page mappings (and much of
// its caches), so every page a row reads costs it again on every row, and
// pages reached through a pointer read from another page cost one after the
// other. A slot therefore keeps what rows read together: the records'
// pointer, the pins, and, when they fit, copies of the records with their
// namespaces and cached heads; a row of a small table reads this page and
// the next only.
//
// All but the pins are written only while no row can walk the table, so
// rows share those lines read-only.
struct alignas(4096) destination_table {
    configuration *records;  // what rows walk: `copy` or `owned`; fixed while pinned
    int records_len;
    pin_counter pins[PIN_COUNTERS];
    configuration *owned;  // the records as loaded; they own every text and socket
    int owned_len;
    alignas(64) unsigned char copy[SLOT_COPY_BYTES];
};

// The once-flag of the first load; zt_logger_init runs setup_configuration
// under it.
extern pthread_once_t CONFIGURATION_ONCE;  // NOLINT(readability-identifier-naming)

// The first load: reads CONFIGURATION_PATH as the table's first contents,
// unless a reload has already made them. Like every first load it keeps the
// lines read before a read error.
void setup_configuration();

// Loads `path` as setup_configuration does, unless a table was loaded
// already.
void load_destinations_once(const char *path);

// Reads `path` into a new table and makes it the one later rows use; the
// replaced table is released once the rows still walking it are done.
// Returns the number of records now in use (0: no destination). When the
// file cannot be opened or read, or memory runs out while it is read, the
// table in use stays and the result is the negative error number.
long long reload_destinations(const char *path);

// Releases the table in use, and any a reload is still draining, once no
// row walks them: sockets closed, records and texts freed. Rows after it
// find no destination. The library's unload routine: the server unloads
// the library when the last of its functions is dropped.
void release_destinations();

// The table a row walks, pinned until unpin_destinations; null before any
// load or after the release, and then nothing is pinned.
destination_table *pin_destinations();
void unpin_destinations(destination_table *table);

}  // namespace zt
