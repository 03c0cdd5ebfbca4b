// SPDX-License-Identifier: MIT
#include "destinations.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zt {

pthread_once_t CONFIGURATION_ONCE = PTHREAD_ONCE_INIT;  // NOLINT(readability-identifier-naming)

namespace {

// The table in use and the one a reload may still be draining. The slots
// outlive every row (see destinations.h); only their contents are released.
destination_table TABLE_SLOTS[2];  // NOLINT(readability-identifier-naming)
std::atomic<destination_table *> current_table{nullptr};

// Serialises loads and reloads; guards `loaded` and the slots' contents.
pthread_mutex_t reload_mutex = PTHREAD_MUTEX_INITIALIZER;
bool loaded = false;

// A row walks for as long as its sends take; a short sleep keeps the
// waiting reload off the CPU the rows need.
constexpr long DRAIN_POLL_NS = 20000;

destination_table *unused_slot() {
    return current_table.load(std::memory_order_relaxed) == &TABLE_SLOTS[0] ? &TABLE_SLOTS[1]
                                                                            : &TABLE_SLOTS[0];
}

// A counter seen at 0 after the exchange stays clear of this table: a row
// that increments it later sees the new table on its second look. So each
// counter needs to be seen at 0 once.
void wait_until_no_row_walks(const destination_table *table) {
    const timespec pause = {0, DRAIN_POLL_NS};
    for (const pin_counter &pin : table->pins) {
        while (pin.rows_walking.load(std::memory_order_seq_cst) != 0) {
            nanosleep(&pause, nullptr);
        }
    }
}

// The same counter for every pin of one thread, so that its unpin finds it.
// The thread pointer tells threads apart in one instruction, where
// pthread_self() is a call into libc whose code a row's send has usually
// pushed out of the caches. A multiplicative hash, because thread control
// blocks lie a stack size apart and their low bits repeat.
std::atomic<long> &pin_counter_of_this_thread(destination_table *table) {
    constexpr uint64_t golden = 0x9E3779B97F4A7C15ULL;
    constexpr int shift = 64 - 5;  // log2(PIN_COUNTERS) bits of the product
    static_assert(PIN_COUNTERS == size_t{1} << (64 - shift));
    const auto thread = reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
    return table->pins[(thread * golden) >> shift].rows_walking;
}

// A slot's copy area, filled from the start: the records first (the area
// is aligned for them), then their texts.
struct copy_area {
    unsigned char *next;
    size_t left;
};

void *take(copy_area *area, size_t size) {
    if (size > area->left) {
        return nullptr;
    }
    void *taken = area->next;
    area->next += size;
    area->left -= size;
    return taken;
}

// Points `*text` at a copy of its `length` bytes in `area`; false when they
// do not fit. A null text stays null.
bool copy_text_into(copy_area *area, char **text, size_t length) {
    if (*text == nullptr) {
        return true;
    }
    auto *copy = static_cast<char *>(take(area, length));
    if (copy == nullptr) {
        return false;
    }
    memcpy(copy, *text, length);
    *text = copy;
    return true;
}

// Copies `owned` into the slot with the texts a row reads, so that rows
// walk the copy; false, and rows walk `owned` itself, when they do not fit.
// The copies' other texts stay those of `owned`, which lives as long as
// the slot holds it.
bool copy_into_slot(destination_table *slot, const configuration *owned, int owned_len) {
    static_assert(alignof(configuration) <= 64, "the copy area is aligned to 64 bytes");
    copy_area area = {slot->copy, sizeof slot->copy};
    const size_t count = static_cast<size_t>(owned_len);
    auto *records = static_cast<configuration *>(take(&area, count * sizeof(configuration)));
    if (records == nullptr) {
        return false;
    }
    memcpy(static_cast<void *>(records), owned, count * sizeof(configuration));
    for (size_t i = 0; i < count; i++) {
        configuration &record = records[i];
        if (!copy_text_into(&area, &record.namespace_, strlen(record.namespace_) + 1) ||
            !copy_text_into(&area, &record.syslog.frame_head, record.syslog.frame_head_length) ||
            !copy_text_into(&area, &record.cef.head, record.cef.head_length)) {
            return false;
        }
    }
    slot->records = records;
    return true;
}

void fill_slot(destination_table *slot, configuration *owned, int owned_len) {
    slot->owned = owned;
    slot->owned_len = owned_len;
    slot->records_len = owned_len;
    if (owned_len == 0 || !copy_into_slot(slot, owned, owned_len)) {
        slot->records = owned;
    }
}

void empty_slot(destination_table *slot) {
    release_configuration_records(slot->owned, slot->owned_len);
    slot->owned = nullptr;
    slot->owned_len = 0;
    slot->records = nullptr;
    slot->records_len = 0;
}

// Under reload_mutex. Rows that load the table pointer after the exchange
// get the new table; a row that pinned the old one before it is waited for.
// The exchange and the counter's load are sequentially consistent, as are
// a row's increment and its second look at the pointer: either this load
// sees the row's pin, or the row's second look sees the new table.
void publish(configuration *records, int records_len) {
    destination_table *next = unused_slot();
    fill_slot(next, records, records_len);
    destination_table *previous = current_table.exchange(next, std::memory_order_seq_cst);
    loaded = true;
    if (previous != nullptr) {
        wait_until_no_row_walks(previous);
        empty_slot(previous);
    }
}

// The first load keeps what it could read, as a server start always did:
// the lines before a read error, the lines that memory sufficed for.
void first_load(const char *path) {
    file_load load;
    read_configuration_file(path, &load);
    if (load.open_error == 0) {
        publish(load.records, load.records_len);
    }
}

// Why a reload must keep the table in use, as a positive error number; 0
// when the new table is whole.
int reload_failure(const file_load &load) {
    if (load.open_error != 0) {
        return load.open_error;
    }
    if (load.read_error != 0) {
        return load.read_error;
    }
    return load.out_of_memory ? ENOMEM : 0;
}

}  // namespace

void setup_configuration() {
    load_destinations_once(CONFIGURATION_PATH);
}

void load_destinations_once(const char *path) {
    pthread_mutex_lock(&reload_mutex);
    if (!loaded) {
        first_load(path);
        loaded = true;
    }
    pthread_mutex_unlock(&reload_mutex);
}

long long reload_destinations(const char *path) {
    pthread_mutex_lock(&reload_mutex);
    file_load load;
    read_configuration_file(path, &load);
    const int failure = reload_failure(load);
    long long result = 0;
    if (failure != 0) {
        release_configuration_records(load.records, load.records_len);
        result = -failure;
    } else {
        publish(load.records, load.records_len);
        result = load.records_len;
    }
    pthread_mutex_unlock(&reload_mutex);
    return result;
}

// Retires the table in use as a reload does, with no table after it. Under
// the mutex no reload is draining the other slot, which is then empty
// already; it is emptied all the same.
void release_destinations() {
    pthread_mutex_lock(&reload_mutex);
    destination_table *previous = current_table.exchange(nullptr, std::memory_order_seq_cst);
    if (previous != nullptr) {
        wait_until_no_row_walks(previous);
    }
    for (destination_table &slot : TABLE_SLOTS) {
        empty_slot(&slot);
    }
    pthread_mutex_unlock(&reload_mutex);
}

destination_table *pin_destinations() {
    destination_table *table = current_table.load(std::memory_order_acquire);
    while (table != nullptr) {
        std::atomic<long> &pin = pin_counter_of_this_thread(table);
        pin.fetch_add(1, std::memory_order_seq_cst);
        destination_table *now = current_table.load(std::memory_order_seq_cst);
        if (now == table) {
            return table;
        }
        // Retired in between: this row never reads it.
        pin.fetch_sub(1, std::memory_order_release);
        table = now;
    }
    return nullptr;
}

void unpin_destinations(destination_table *table) {
    pin_counter_of_this_thread(table).fetch_sub(1, std::memory_order_release);
}

}  // namespace zt
