// SPDX-License-Identifier: MIT
#include "background_resolver.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "collector_names.h"
#include "name_lookup.h"

namespace zt {

namespace {

constexpr int RETRY_DELAYS_S[] = {1, 2, 4, 8, 15};
constexpr int RETRY_DELAYS_LEN = sizeof RETRY_DELAYS_S / sizeof RETRY_DELAYS_S[0];

// How often a look-up in flight is asked whether it finished.
constexpr long POLL_NS = 50L * 1000 * 1000;

// At most 15 characters, as the kernel keeps them.
constexpr const char THREAD_NAME[] = "zt_udf_resolve";

timespec now_monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

bool before(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The wait after the nth try that failed, n from 1.
int retry_delay_s(int failures) {
    if (failures <= 1) {
        return RETRY_DELAYS_S[0];
    }
    if (failures >= RETRY_DELAYS_LEN) {
        return RETRY_DELAYS_S[RETRY_DELAYS_LEN - 1];
    }
    return RETRY_DELAYS_S[failures - 1];
}

void schedule_after_failure(retry_schedule *entry, const timespec &now) {
    entry->failures++;
    entry->next_try = time_after(now, retry_delay_s(entry->failures) * NANOSECONDS_PER_SECOND);
}

// One collector's turn: its look-up finished or not, or a new one due.
// Returns false once the collector is ready; `*wake` becomes the earliest
// time the collector needs the thread again.
bool tend_collector(background_resolver *resolver, int i, const timespec &now, timespec *wake) {
    collector &to = resolver->table->collectors[i];
    name_lookup **lookup = &resolver->table->lookups[i];
    retry_schedule &entry = resolver->schedule[i];
    if (load_relaxed(to.state) == collector_ready) {
        return false;
    }
    if (*lookup != nullptr && settle_if_finished(&to, lookup)) {
        if (load_relaxed(to.state) == collector_ready) {
            return false;
        }
        schedule_after_failure(&entry, now);
    }
    if (*lookup == nullptr && !before(now, entry.next_try)) {
        *lookup = start_collector_lookup(&to);
        if (*lookup == nullptr) {
            schedule_after_failure(&entry, now);
        }
    }
    const timespec due = *lookup != nullptr ? time_after(now, POLL_NS) : entry.next_try;
    if (before(due, *wake)) {
        *wake = due;
    }
    return true;
}

// Threads started and not yet at their end.
std::atomic<int> resolvers_running{0};

void *resolve_in_background(void *argument) {
    auto *resolver = static_cast<background_resolver *>(argument);
    pthread_mutex_lock(&resolver->mutex);
    while (!resolver->stopping) {
        const timespec now = now_monotonic();
        timespec wake = time_after(
            now, static_cast<long>(RETRY_DELAYS_S[RETRY_DELAYS_LEN - 1]) * NANOSECONDS_PER_SECOND);
        int waiting = 0;
        for (int i = 0; i < resolver->table->collectors_len; i++) {
            waiting += tend_collector(resolver, i, now, &wake) ? 1 : 0;
        }
        if (waiting == 0) {
            break;
        }
        pthread_cond_timedwait(&resolver->wake, &resolver->mutex, &wake);
    }
    pthread_mutex_unlock(&resolver->mutex);
    resolvers_running.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}

// The schedule at the start: a collector whose look-up still runs waits
// for it; one whose try failed at the load tries again after the first
// delay.
bool make_schedule(background_resolver *resolver) {
    destination_table *table = resolver->table;
    const auto count = static_cast<size_t>(table->collectors_len);
    if (table->lookups == nullptr) {
        table->lookups = allocate_lookup_slots(count);
    }
    resolver->schedule = static_cast<retry_schedule *>(calloc(count, sizeof(retry_schedule)));
    if (table->lookups == nullptr || resolver->schedule == nullptr) {
        free(resolver->schedule);
        resolver->schedule = nullptr;
        return false;
    }
    const timespec now = now_monotonic();
    for (size_t i = 0; i < count; i++) {
        if (table->lookups[i] == nullptr) {
            schedule_after_failure(&resolver->schedule[i], now);
        }
    }
    return true;
}

// The thread blocks every signal: the database server handles its signals
// in threads of its own.
bool start_thread(background_resolver *resolver) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    resolvers_running.fetch_add(1, std::memory_order_relaxed);
    const int created = pthread_create(&resolver->thread, nullptr, resolve_in_background, resolver);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (created != 0) {
        resolvers_running.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    // Named before the caller goes on, so that whoever lists the threads
    // then sees it (one that already ended has nothing to name).
    pthread_setname_np(resolver->thread, THREAD_NAME);
    return true;
}

}  // namespace

bool start_background_resolver(background_resolver *resolver, destination_table *table) {
    *resolver = background_resolver{};
    resolver->table = table;
    int waiting = 0;
    for (int i = 0; i < table->collectors_len; i++) {
        waiting += load_relaxed(table->collectors[i].state) == collector_waiting ? 1 : 0;
    }
    if (waiting == 0 || !make_schedule(resolver)) {
        return waiting == 0;
    }
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&resolver->wake, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&resolver->mutex, nullptr);
    resolver->started = start_thread(resolver);
    if (!resolver->started) {
        pthread_cond_destroy(&resolver->wake);
        pthread_mutex_destroy(&resolver->mutex);
        free(resolver->schedule);
        resolver->schedule = nullptr;
    }
    return resolver->started;
}

int background_resolvers_running() {
    return resolvers_running.load(std::memory_order_relaxed);
}

void stop_background_resolver(background_resolver *resolver) {
    if (!resolver->started) {
        return;
    }
    pthread_mutex_lock(&resolver->mutex);
    resolver->stopping = true;
    pthread_cond_signal(&resolver->wake);
    pthread_mutex_unlock(&resolver->mutex);
    pthread_join(resolver->thread, nullptr);
    pthread_cond_destroy(&resolver->wake);
    pthread_mutex_destroy(&resolver->mutex);
    free(resolver->schedule);
    *resolver = background_resolver{};
}

}  // namespace zt
