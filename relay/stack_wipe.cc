// SPDX-License-Identifier: MIT
#include "stack_wipe.h"

#include <cstddef>

#include "wiping_allocator.h"

namespace belquin {

namespace {

// A whole run, TLS handshake included, takes about 12 KiB of stack below
// main.
constexpr size_t STACK_WIPED_BELOW_CALLER = 32768;

}  // namespace

// Its own frame, below the caller's: where the calls the caller made kept
// theirs.
__attribute__((noinline)) void wipe_stack_of_finished_calls() {
    char used_by_calls[STACK_WIPED_BELOW_CALLER];
    wipe_touched_pages(used_by_calls, sizeof used_by_calls);
}

}  // namespace belquin
