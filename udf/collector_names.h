// SPDX-License-Identifier: MIT
// The host names of a load's collectors: all looked up at once, waited for
// together until a deadline, and each collector settled from its look-up's
// result, at the load or later in the background.
#pragma once

#include "collector.h"
#include "name_lookup.h"

namespace zt {

// Starts a look-up for every waiting collector of `collectors` that has
// none in flight (`in_flight`, one entry per collector), waits for them
// all until `deadline_ms` have passed, and settles each that finished.
// A look-up still running then stays in `in_flight` and its collector
// waits with NO_ANSWER_IN_TIME. Returns the number of collectors still
// waiting.
int resolve_collector_names(collector *collectors, int count, name_lookup **in_flight,
                            int deadline_ms);

// Counts one try of the collector's name and starts its look-up. Null when
// it could not start; the collector then waits with the resolver's code.
name_lookup *start_collector_lookup(collector *to);

// Takes a finished look-up's outcome: with `results`
// (released here) the collector gets its socket and becomes ready; a
// resolver code, or a socket that could not be opened, leaves it waiting
// with that error. Returns true when it became ready.
bool settle_collector(collector *to, addrinfo *results, int resolver_error);

// Settles the collector from its look-up if glibc has finished it (the
// entry then null). Returns true when the look-up finished.
bool settle_if_finished(collector *to, name_lookup **lookup);

}  // namespace zt
