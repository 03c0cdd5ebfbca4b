// SPDX-License-Identifier: MIT
// A loaded table of destinations as rows walk it: one block of memory that
// holds the records and every text they point to, and owns the sockets of
// its lines.
//
// A row's send makes the processor forget its page mappings (and much of
// its caches), so every page a row reads costs it again on every row, and a
// page reached through a pointer read from another page costs after it.
// So a table is one block: the records first, then the namespaces rows
// compare, then the heads a matching row copies, then the texts only the
// setup and the rare long or timed event read. A small table is a page or
// two, whatever the allocator had done with the line reader's copies.
#pragma once

#include "configuration.h"

namespace zt {

struct destination_table {
    configuration *records;  // the block; null for a table without records
    int records_len;
};

// Lays the line reader's records out as one table: measures what they hold,
// allocates the block once and copies the records and their texts into it.
// The table takes over the lines' sockets and the reader's records are
// released, whatever the result. Returns 0, or -ENOMEM (the table is then
// empty and the sockets are closed).
int lay_out_table(configuration *records, int records_len, destination_table *table);

// loadconfig's records of the file at `path`, laid out as one table.
// Returns loadconfig's result, or -ENOMEM when the block could not be had
// (the table then empty); the table holds what was read either way.
int load_table(const char *path, destination_table *table);

// Closes the table's sockets, one per line, and frees its block; the table
// is empty afterwards.
void release_table(destination_table *table);

}  // namespace zt
