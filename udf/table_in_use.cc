// SPDX-License-Identifier: MIT
#include "table_in_use.h"

#include <cstdint>
#include <ctime>

#include "background_resolver.h"

namespace zt {

namespace {

// Rows spread their pins over counters of a cache line each, chosen by the
// calling thread: with one shared counter, every row of every connection
// would pass that line from core to core twice per row. A reload waits for
// all of them to be 0. The same shard picks the row's send counters.
constexpr size_t PIN_COUNTERS = COUNTER_SHARDS;

struct alignas(64) pin_counter {
    std::atomic<long> rows_walking;  // rows of the threads mapped here walking this table now
};

// The table is written only while no row can walk it, so rows share its
// line read-only; each counter has a line of its own. The resolver settles
// the table's waiting collectors while it is in use.
struct alignas(64) table_slot {
    destination_table table;
    background_resolver resolver;
    pin_counter pins[PIN_COUNTERS];
};

// The table in use and the one a load may still be draining. The slots
// outlive every row (see table_in_use.h); only their tables are released.
table_slot table_slots[2];
std::atomic<table_slot *> slot_in_use{nullptr};

// A row walks for as long as its sends take; a short sleep keeps the
// waiting load off the CPU the rows need.
constexpr long DRAIN_POLL_NS = 20000;

table_slot *unused_slot() {
    return slot_in_use.load(std::memory_order_relaxed) == &table_slots[0] ? &table_slots[1]
                                                                          : &table_slots[0];
}

// A counter seen at 0 after the exchange stays clear of this table: a row
// that increments it later sees the new table on its second look. So each
// counter needs to be seen at 0 once.
void wait_until_no_row_walks(const table_slot &slot) {
    const timespec pause = {0, DRAIN_POLL_NS};
    for (const pin_counter &pin : slot.pins) {
        while (pin.rows_walking.load(std::memory_order_seq_cst) != 0) {
            nanosleep(&pause, nullptr);
        }
    }
}

// The counter for this thread's pins. The thread pointer tells threads
// apart in one instruction, where pthread_self() is a call into libc whose
// code a row's send has usually pushed out of the caches. Thread control
// blocks lie a stack size apart (8 MiB and a guard page by default, less
// in a database server), so the page number is mixed until every bit of it
// moves the counter: a plain multiplication put 8 threads of default
// stacks on 4 or 5 of the 32 counters.
size_t pin_counter_of_this_thread() {
    uint64_t page = reinterpret_cast<uintptr_t>(__builtin_thread_pointer()) >> 12;
    page ^= page >> 33;
    page *= 0xFF51AFD7ED558CCDULL;
    page ^= page >> 33;
    page *= 0xC4CEB9FE1A85EC53ULL;
    page ^= page >> 33;
    return static_cast<size_t>(page % PIN_COUNTERS);
}

// A replaced table's resolver stops first, since it writes into the
// table's collectors; then the rows that still walk the table are waited
// for, and only then is it released.
void retire(table_slot *slot) {
    stop_background_resolver(&slot->resolver);
    wait_until_no_row_walks(*slot);
    release_table(&slot->table);
}

}  // namespace

const destination_table *table_in_use() {
    const table_slot *in_use = slot_in_use.load(std::memory_order_relaxed);
    return in_use != nullptr ? &in_use->table : nullptr;
}

// Rows that load the slot pointer after the exchange
// get the new table; a row that pinned the old one before it is waited for.
// The exchange and the counter's load are sequentially consistent, as are
// a row's increment and its second look at the pointer: either this load
// sees the row's pin, or the row's second look sees the new table.
void publish_table(const destination_table &table) {
    table_slot *next = unused_slot();
    next->table = table;
    start_background_resolver(&next->resolver, &next->table);
    table_slot *previous = slot_in_use.exchange(next, std::memory_order_seq_cst);
    if (previous != nullptr) {
        retire(previous);
    }
}

void retire_all_tables() {
    table_slot *previous = slot_in_use.exchange(nullptr, std::memory_order_seq_cst);
    if (previous != nullptr) {
        retire(previous);
    }
    // No load is draining the other slot, whose table is then empty
    // already; it is released all the same.
    for (table_slot &slot : table_slots) {
        release_table(&slot.table);
    }
}

table_pin pin_destinations() {
    table_slot *slot = slot_in_use.load(std::memory_order_acquire);
    if (slot == nullptr) {
        return {nullptr, nullptr, 0};
    }
    const size_t index = pin_counter_of_this_thread();
    while (slot != nullptr) {
        std::atomic<long> &counter = slot->pins[index].rows_walking;
        counter.fetch_add(1, std::memory_order_seq_cst);
        table_slot *now = slot_in_use.load(std::memory_order_seq_cst);
        if (now == slot) {
            return {&slot->table, &counter, index};
        }
        // Retired in between: this row never reads it.
        counter.fetch_sub(1, std::memory_order_release);
        slot = now;
    }
    return {nullptr, nullptr, 0};
}

void unpin_destinations(const table_pin &pin) {
    if (pin.counter != nullptr) {
        pin.counter->fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace zt
