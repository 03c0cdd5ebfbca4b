// SPDX-License-Identifier: MIT
#include "table_loads.h"

#include <pthread.h>

#include <cerrno>

#include "destination_table.h"
#include "name_lookup.h"
#include "table_in_use.h"

namespace zt {

namespace {

// Serialises loads and reloads; guards `loaded` and the slots' tables.
pthread_mutex_t reload_mutex = PTHREAD_MUTEX_INITIALIZER;
bool loaded = false;

// Under reload_mutex. A reload would make things worse by accident when
// its table sends nothing: it holds no record (an empty file, a file of
// typos or of random bytes), or none of its names resolved while the table
// in use sends to at least one collector.
long long refusal_of(const destination_table &table) {
    if (table.records_len == 0) {
        return -ENODATA;
    }
    const destination_table *in_use = table_in_use();
    if (!has_ready_collector(table) && in_use != nullptr && has_ready_collector(*in_use)) {
        return -EAGAIN;
    }
    return 0;
}

}  // namespace

int load_destinations_once(const char *path) {
    pthread_mutex_lock(&reload_mutex);
    reap_abandoned_name_lookups();
    int result = 0;
    if (!loaded) {
        destination_table table;
        result = load_table(path, &table);
        publish_table(table);
        loaded = true;
    }
    pthread_mutex_unlock(&reload_mutex);
    return result;
}

long long reload_destinations(const char *path) {
    pthread_mutex_lock(&reload_mutex);
    reap_abandoned_name_lookups();
    destination_table table;
    long long result = load_table(path, &table);
    if (result == 0) {
        result = refusal_of(table);
    }
    if (result != 0) {
        release_table(&table);
    } else {
        publish_table(table);
        loaded = true;
        result = table.records_len;
    }
    pthread_mutex_unlock(&reload_mutex);
    return result;
}

void release_destinations() {
    pthread_mutex_lock(&reload_mutex);
    retire_all_tables();
    loaded = false;
    reap_abandoned_name_lookups();
    pthread_mutex_unlock(&reload_mutex);
}

}  // namespace zt
