// SPDX-License-Identifier: MIT
// Runs one job per number 1..count on as many threads as the machine has
// cores: a sweep starts thousands of short processes, one at a time each.
#ifndef BELQUIN_TESTS_ALLOC_FAILURE_PARALLEL_RUNS_H
#define BELQUIN_TESTS_ALLOC_FAILURE_PARALLEL_RUNS_H

#include <cstddef>
#include <functional>

void for_each_number_in_parallel(size_t count, const std::function<void(size_t)> &job);

#endif
