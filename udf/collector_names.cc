// SPDX-License-Identifier: MIT
#include "collector_names.h"

#include <cstddef>

namespace zt {

name_lookup *start_collector_lookup(collector *to) {
    __atomic_add_fetch(&to->tries, 1, __ATOMIC_RELAXED);
    int error = 0;
    name_lookup *lookup = start_name_lookup(to->host, to->port, &error);
    if (lookup == nullptr) {
        settle_collector(to, nullptr, error);
    }
    return lookup;
}

bool settle_collector(collector *to, addrinfo *results, int resolver_error) {
    if (resolver_error != 0) {
        store_relaxed(&to->error, resolver_error);
        return false;
    }
    const int opened = open_collector_socket(results, to);
    freeaddrinfo(results);
    if (opened != 0) {
        store_relaxed(&to->error, -opened);
        return false;
    }
    store_relaxed(&to->error, 0);
    // Socket and address are in place before a row can see the state.
    store_release(&to->state, collector_ready);
    return true;
}

bool settle_if_finished(collector *to, name_lookup **lookup) {
    addrinfo *results = nullptr;
    int error = 0;
    if (!finish_name_lookup(*lookup, &results, &error)) {
        return false;
    }
    *lookup = nullptr;
    settle_collector(to, results, error);
    return true;
}

int resolve_collector_names(collector *collectors, int count, name_lookup **in_flight,
                            int deadline_ms) {
    const timespec deadline = deadline_after(deadline_ms);
    for (int i = 0; i < count; i++) {
        if (load_relaxed(collectors[i].state) == collector_waiting && in_flight[i] == nullptr) {
            in_flight[i] = start_collector_lookup(&collectors[i]);
        }
    }
    wait_for_name_lookups(in_flight, static_cast<size_t>(count), deadline);
    int waiting = 0;
    for (int i = 0; i < count; i++) {
        collector &to = collectors[i];
        if (in_flight[i] != nullptr && !settle_if_finished(&to, &in_flight[i])) {
            if (load_relaxed(to.error) == 0) {
                store_relaxed(&to.error, NO_ANSWER_IN_TIME);
            }
        }
        waiting += load_relaxed(to.state) == collector_waiting ? 1 : 0;
    }
    return waiting;
}

}  // namespace zt
