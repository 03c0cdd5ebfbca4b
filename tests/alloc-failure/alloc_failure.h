// SPDX-License-Identifier: MIT
// Control of the allocation-failure interposer (liballoc_failure.so), for
// programs run under LD_PRELOAD. The interposer replaces malloc, calloc,
// realloc, reallocarray, the aligned allocators and free; glibc's own
// strdup, getline, fopen and the resolver allocate through them too.
//
// Environment, read when the library is loaded:
//   ALLOC_FAILURE_AT=N      the Nth counted allocation fails (ENOMEM); only
//                           that one, as in curl's torture tests. 0 or unset:
//                           none fails, the run only counts.
//   ALLOC_FAILURE_START=manual
//                           count nothing until the program calls
//                           alloc_failure_arm(1); otherwise counting starts
//                           when the library is loaded.
//   ALLOC_FAILURE_REPORT=PATH
//                           at exit, write "allocations=C failed_at=F\n"
//                           there: C counted allocations, F the one that
//                           failed (0 when none did).
//
// A program finds the functions below with dlsym(RTLD_DEFAULT, name): it
// runs unchanged without the interposer.
#pragma once

#include <cstddef>

extern "C" {

// Starts (1) or stops (0) counting; blocks allocated while counting are
// tracked until they are freed.
void alloc_failure_arm(int on);

// Counted allocations so far.
size_t alloc_failure_count();

// The number of the allocation that was made to fail, or 0.
size_t alloc_failure_failed_at();

// Blocks allocated while counting and not freed since.
size_t alloc_failure_outstanding();
}
