// SPDX-License-Identifier: MIT
#include "connection_table.h"

#include <sys/socket.h>

namespace belquind {

namespace {

int open_connections(const connection_table &table) {
    int count = 0;
    for (const connection_slot &slot : table.slots) {
        count += slot.used && !slot.closing ? 1 : 0;
    }
    return count;
}

bool shut_down_idle_longest(connection_table *table) {
    connection_slot *oldest = nullptr;
    for (connection_slot &slot : table->slots) {
        if (slot.used && !slot.closing && slot.idle_since_ms >= 0 &&
            (oldest == nullptr || slot.idle_since_ms < oldest->idle_since_ms)) {
            oldest = &slot;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    // Wakes its thread, whose read then ends; the thread closes it.
    shutdown(oldest->fd, SHUT_RDWR);
    oldest->closing = true;
    return true;
}

}  // namespace

void init_connection_table(connection_table *table, int limit) {
    table->limit = limit;
    table->slots.assign(static_cast<size_t>(limit) * 2, connection_slot{-1, false, false, -1});
}

connection_slot *take_slot(connection_table *table, int fd, bool *made_room) {
    std::lock_guard<std::mutex> held(table->lock);
    *made_room = false;
    if (open_connections(*table) >= table->limit) {
        if (!shut_down_idle_longest(table)) {
            return nullptr;
        }
        *made_room = true;
    }
    for (connection_slot &slot : table->slots) {
        if (!slot.used) {
            slot = connection_slot{fd, true, false, -1};
            return &slot;
        }
    }
    return nullptr;  // as many shut down as open, none ended yet
}

bool mark_idle(connection_table *table, connection_slot *slot, int64_t now_ms) {
    std::lock_guard<std::mutex> held(table->lock);
    slot->idle_since_ms = now_ms;
    return !slot->closing;
}

bool mark_busy(connection_table *table, connection_slot *slot) {
    std::lock_guard<std::mutex> held(table->lock);
    slot->idle_since_ms = -1;
    return !slot->closing;
}

void release_slot(connection_table *table, connection_slot *slot) {
    std::lock_guard<std::mutex> held(table->lock);
    *slot = connection_slot{-1, false, false, -1};
}

}  // namespace belquind
