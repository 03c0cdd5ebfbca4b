// SPDX-License-Identifier: MIT
// Runs one job per number 1..count on as many threads as the machine has
// cores: a sweep starts thousands of short processes, one at a time each.
#pragma once

#include <cstddef>
#include <functional>

namespace alloc_failure {

void for_each_number_in_parallel(size_t count, const std::function<void(size_t)> &job);

}  // namespace alloc_failure
