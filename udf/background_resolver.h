// SPDX-License-Identifier: MIT
// The thread that goes on resolving a table's waiting collectors after its
// load, so that their events flow once the name servers answer, with no
// reload. It never waits in the resolver itself: it starts look-ups
// (name_lookup.h), looks whether they finished, and sleeps on a condition
// variable in between, so stopping it takes no longer than waking it.
//
// Each waiting collector has at most one look-up in flight. After a try
// that failed, the next one starts RETRY_DELAYS_S[n] seconds later (1, 2,
// 4, 8, then every 15 s): at most 7 tries in a collector's first minute
// after the load (the load's own included), 4 a minute after that. A try that no name server
// answers lasts as long as the resolver waits (10 s by glibc's defaults) and counts as one. The
// thread ends by itself once every collector is ready.
#pragma once

#include <pthread.h>

#include <ctime>

#include "destination_table.h"

namespace zt {

struct retry_schedule {
    timespec next_try;  // CLOCK_MONOTONIC
    int failures;       // tries that failed since the load
};

struct background_resolver {
    bool started;  // a thread runs or ran, and must be stopped
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    bool stopping;             // guarded by mutex
    destination_table *table;  // the collectors it settles
    retry_schedule *schedule;  // one per collector
};

// Starts the thread when `table` has a waiting collector. The table must
// stay in place until stop_background_resolver. Returns false when no
// thread could be started: the waiting collectors then keep waiting until
// the next reload.
bool start_background_resolver(background_resolver *resolver, destination_table *table);

// Stops and joins the thread, if one was started, and releases what it
// held. The table's look-ups still in flight stay in the table, which
// abandons them when it is released.
void stop_background_resolver(background_resolver *resolver);

// The resolver threads that run now, those that ended by themselves and
// those stopped not counted. (Their names cannot tell: glibc's own
// look-up threads, which a resolver thread starts, take its name too.)
int background_resolvers_running();

}  // namespace zt
