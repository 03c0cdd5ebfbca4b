// SPDX-License-Identifier: MIT
// The connections of one pipe and whether each waits for a request. At the
// pipe's limit the connection idle longest is closed to make room for the
// new one, as winbindd does: a client that opens connections and sends
// nothing cannot lock the others out, and libwbclient reconnects by itself
// when its idle connection was closed.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace belquind {

struct connection_slot {
    int fd;
    bool used;
    bool closing;           // shut down to make room, its thread on the way out
    int64_t idle_since_ms;  // -1 while a request is read or answered
};

struct connection_table {
    std::mutex lock;
    int limit;
    // Twice the limit: room for the connections that were shut down and
    // whose threads have not ended yet.
    std::vector<connection_slot> slots;
};

void init_connection_table(connection_table *table, int limit);

// A slot for a new connection, nullptr when every connection of the pipe
// is busy with a request. *made_room says whether an idle one was shut
// down for it.
connection_slot *take_slot(connection_table *table, int fd, bool *made_room);

// Between requests and while one is read: false once the connection was
// shut down to make room.
bool mark_idle(connection_table *table, connection_slot *slot, int64_t now_ms);
bool mark_busy(connection_table *table, connection_slot *slot);

// Frees the slot; the caller closes the descriptor after this, never
// before, so that a shutdown can never reach a descriptor reused since.
void release_slot(connection_table *table, connection_slot *slot);

}  // namespace belquind
