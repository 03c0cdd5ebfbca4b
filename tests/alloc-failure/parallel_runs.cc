// SPDX-License-Identifier: MIT
#include "parallel_runs.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace alloc_failure {

// Workers draw numbers from one shared atomic counter until it passes count, so no number runs
// twice and a slow job holds up just its own thread.
void for_each_number_in_parallel(size_t count, const std::function<void(size_t)> &job) {
    std::atomic<size_t> next{1};
    auto worker = [&] {
        for (size_t number = next++; number <= count; number = next++) {
            job(number);
        }
    };
    // hardware_concurrency() may return 0.
    size_t threads = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        pool.emplace_back(worker);
    }
    for (std::thread &thread : pool) {
        thread.join();
    }
}

}  // namespace alloc_failure
