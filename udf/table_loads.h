// SPDX-License-Identifier: MIT
// The loads that change the table in use (table_in_use.h), one at a time:
// the first load, a reload while rows run, and the release when the server
// unloads the library.
#pragma once

namespace zt {

// Loads `path` as the first load does (first_load.h), unless a table was loaded
// already. Like every first load it keeps what it could read: the lines
// before a read error, the lines that memory sufficed for. Returns 0, or
// load_table's negative error number (the first load ignores it).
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

}  // namespace zt
