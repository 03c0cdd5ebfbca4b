// SPDX-License-Identifier: MIT
// Host names looked up without waiting for them: glibc's getaddrinfo_a
// runs each look-up in a resolver thread of its own, and the caller asks
// later whether it is done. No row ever waits for one; a load waits for
// all of its names at once, and for no longer than LOAD_NAME_DEADLINE_MS.
//
// A look-up that the name server never answers keeps glibc's thread busy
// for as long as the resolver waits (10 s with glibc's default timeout and
// attempts, up to minutes as /etc/resolv.conf allows), and that thread
// writes its result into the look-up's block when it ends. So a block is
// freed only once glibc is done with it; a look-up whose result is no
// longer wanted (its table was replaced, or the library unloaded) is
// abandoned: kept on a list and freed by a later load or release once
// glibc has finished with it. Nothing of the library's code runs in
// glibc's threads (no notification is asked for), so a block still
// abandoned when the library is unloaded is left to glibc, a few hundred
// bytes per look-up that was stuck at that moment; everything else is
// released.
#pragma once

#include <netdb.h>

#include <cstddef>
#include <cstdint>

#include "configuration.h"

namespace zt {

// How long a load (the first one, or a reload) waits for all of its host
// names together. The first statement that uses zt_logger, and the
// statements that arrive during it, wait at most this long whatever the
// name servers do.
constexpr int LOAD_NAME_DEADLINE_MS = 1000;

// What glibc reads and writes while a look-up runs, in one block.
struct name_lookup {
    gaicb request;
    addrinfo hints;
    name_lookup *next_abandoned;
    char host[MAX_HOST_OR_PORT + 1];
    char port[sizeof "65535"];
};

// Starts looking up `host` (any family, datagram) at `port`. Returns the
// look-up, or null when it could not be started, with the resolver's code
// in `*error` (EAI_MEMORY, EAI_AGAIN).
name_lookup *start_name_lookup(const char *host, uint16_t port, int *error);

// Whether glibc has finished the look-up. When it has, the look-up is
// freed and the result handed over: 0 with `*results` set (freeaddrinfo),
// or the resolver's code. Returns false, touching nothing, while it runs.
bool finish_name_lookup(name_lookup *lookup, addrinfo **results, int *error);

// Waits until every look-up of `lookups` (null entries are passed over)
// has finished, or until `deadline` (CLOCK_MONOTONIC) has passed, asking
// gai_error in between.
void wait_for_name_lookups(name_lookup *const *lookups, size_t count, const timespec &deadline);

// Gives up on the results of `lookups` (null entries are passed over): each
// is freed once glibc is done with it.
void abandon_name_lookups(name_lookup *const *lookups, size_t count);

// Frees the abandoned look-ups that glibc is done with. Returns how many
// still run.
size_t reap_abandoned_name_lookups();

// `count` null look-ups, one per collector (free to release); null when
// memory ran out.
name_lookup **allocate_lookup_slots(size_t count);

constexpr long NANOSECONDS_PER_SECOND = 1000000000L;

// `at` moved on by `nanoseconds`, its nanoseconds kept below a second.
timespec time_after(timespec at, long nanoseconds);

// The monotonic time `milliseconds` from now.
timespec deadline_after(int milliseconds);

}  // namespace zt
