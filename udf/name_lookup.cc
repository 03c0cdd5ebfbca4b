// SPDX-License-Identifier: MIT
#include "name_lookup.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zt {

namespace {

// A load looks whether its look-ups finished after 1 ms, then at ever
// longer pauses up to 8 ms: an answer from the local network is in use at
// once, and a long wait costs no CPU.
constexpr long FIRST_POLL_NS = 1000L * 1000;
constexpr long LAST_POLL_NS = 8L * 1000 * 1000;

// The abandoned look-ups. A reload abandons them, and so does a release
// that may run in the server's unload while a reload cannot: the list
// has a lock of its own.
pthread_mutex_t abandoned_mutex = PTHREAD_MUTEX_INITIALIZER;
name_lookup *abandoned = nullptr;  // guarded by abandoned_mutex

// Whether glibc is done with the block. gai_error() alone does not say:
// glibc sets the result before it takes its lock to take the request off
// its list. gai_cancel() takes that lock and answers EAI_ALLDONE only for
// a request glibc no longer holds; it is asked only once the result is
// set, when the request can no longer be waiting in glibc's queue (where
// gai_cancel would cancel it, and leave glibc's own notification block of
// the request behind).
bool glibc_is_done(name_lookup *lookup) {
    return gai_error(&lookup->request) != EAI_INPROGRESS &&
           gai_cancel(&lookup->request) == EAI_ALLDONE;
}

void free_finished(name_lookup *lookup) {
    if (gai_error(&lookup->request) == 0 && lookup->request.ar_result != nullptr) {
        freeaddrinfo(lookup->request.ar_result);
    }
    free(lookup);
}

// A request that getaddrinfo_a did not take leaves its state undefined:
// glibc may have marked it in progress and then failed to start the thread
// that would run it, or taken it and failed to make its notification
// block. Asked under glibc's lock, gai_cancel() tells which: not found
// (EAI_ALLDONE) or still queued (now cancelled) means glibc no longer holds
// it; otherwise it runs, and finishes like any other.
bool taken_by_glibc_after_all(name_lookup *lookup) {
    const int state = gai_cancel(&lookup->request);
    return state != EAI_ALLDONE && state != EAI_CANCELED;
}

}  // namespace

name_lookup *start_name_lookup(const char *host, uint16_t port, int *error) {
    auto *lookup = static_cast<name_lookup *>(calloc(1, sizeof(name_lookup)));
    if (lookup == nullptr) {
        *error = EAI_MEMORY;
        return nullptr;
    }
    snprintf(lookup->host, sizeof lookup->host, "%s", host);
    snprintf(lookup->port, sizeof lookup->port, "%u", static_cast<unsigned>(port));
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_DGRAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host;
    lookup->request.ar_service = lookup->port;
    lookup->request.ar_request = &lookup->hints;
    gaicb *list[] = {&lookup->request};
    // One request a call: a call that fails takes none of its requests
    // that could be told apart from the others afterwards.
    const int started = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (started == 0) {
        return lookup;
    }
    if (taken_by_glibc_after_all(lookup)) {
        return lookup;
    }
    free_finished(lookup);
    *error = started == EAI_SYSTEM && errno == ENOMEM ? EAI_MEMORY : EAI_AGAIN;
    return nullptr;
}

bool finish_name_lookup(name_lookup *lookup, addrinfo **results, int *error) {
    if (!glibc_is_done(lookup)) {
        return false;
    }
    *error = gai_error(&lookup->request);
    *results = nullptr;
    if (*error == 0) {
        *results = lookup->request.ar_result;
        if (*results == nullptr) {
            *error = EAI_NODATA;
        }
    }
    free(lookup);
    return true;
}

// gai_suspend is not used: glibc 2.36's leaves its wait entry, on its
// caller's stack, on a request whose result its thread has set but not yet
// announced, and the announcement then writes into a stack frame that has
// returned. Asking gai_error now and then is as good for a wait of 1 s.
void wait_for_name_lookups(name_lookup *const *lookups, size_t count, const timespec &deadline) {
    long pause_ns = FIRST_POLL_NS;
    for (;;) {
        bool running = false;
        for (size_t i = 0; i < count && !running; i++) {
            running = lookups[i] != nullptr && gai_error(&lookups[i]->request) == EAI_INPROGRESS;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left_ns = (deadline.tv_sec - now.tv_sec) * NANOSECONDS_PER_SECOND +
                             (deadline.tv_nsec - now.tv_nsec);
        if (!running || left_ns <= 0) {
            return;
        }
        const timespec pause = {0, pause_ns < left_ns ? pause_ns : left_ns};
        nanosleep(&pause, nullptr);
        pause_ns = pause_ns * 2 < LAST_POLL_NS ? pause_ns * 2 : LAST_POLL_NS;
    }
}

// All of them go on the list under one lock and one reap follows: a table
// of thousands of names that never answered is released without walking
// the list once per name.
void abandon_name_lookups(name_lookup *const *lookups, size_t count) {
    pthread_mutex_lock(&abandoned_mutex);
    for (size_t i = 0; i < count; i++) {
        if (lookups[i] != nullptr) {
            lookups[i]->next_abandoned = abandoned;
            abandoned = lookups[i];
        }
    }
    pthread_mutex_unlock(&abandoned_mutex);
    reap_abandoned_name_lookups();
}

size_t reap_abandoned_name_lookups() {
    pthread_mutex_lock(&abandoned_mutex);
    size_t still_running = 0;
    name_lookup **link = &abandoned;
    while (*link != nullptr) {
        name_lookup *lookup = *link;
        if (glibc_is_done(lookup)) {
            *link = lookup->next_abandoned;
            free_finished(lookup);
        } else {
            still_running++;
            link = &lookup->next_abandoned;
        }
    }
    pthread_mutex_unlock(&abandoned_mutex);
    return still_running;
}

name_lookup **allocate_lookup_slots(size_t count) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers
    return static_cast<name_lookup **>(calloc(count == 0 ? 1 : count, sizeof(name_lookup *)));
}

timespec time_after(timespec at, long nanoseconds) {
    at.tv_sec += nanoseconds / NANOSECONDS_PER_SECOND;
    at.tv_nsec += nanoseconds % NANOSECONDS_PER_SECOND;
    if (at.tv_nsec >= NANOSECONDS_PER_SECOND) {
        at.tv_sec++;
        at.tv_nsec -= NANOSECONDS_PER_SECOND;
    }
    return at;
}

timespec deadline_after(int milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return time_after(now, static_cast<long>(milliseconds) * 1000000L);
}

}  // namespace zt
