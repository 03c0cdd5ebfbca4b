// SPDX-License-Identifier: MIT
// The verdicts that report through GoogleTest.
#include <gtest/gtest.h>

#include "verdict.h"

namespace test_support {

void skip_or_fail(const std::string &reason) {
    if (running_in_ci()) {
        FAIL() << reason;
    }
    GTEST_SKIP() << reason;
}

void report_verdict(const suite_verdict &verdict) {
    if (!verdict.skip_reason.empty()) {
        GTEST_SKIP() << verdict.skip_reason;
    }
    ASSERT_TRUE(verdict.failure.empty()) << verdict.failure;
}

}  // namespace test_support
