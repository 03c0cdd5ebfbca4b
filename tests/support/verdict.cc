// SPDX-License-Identifier: MIT
#include "verdict.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

bool running_in_ci() {
    const char *ci = getenv("CI");
    return ci != nullptr && ci[0] != '\0';
}

void skip_or_fail(const std::string &reason) {
    if (running_in_ci()) {
        FAIL() << reason;
    }
    GTEST_SKIP() << reason;
}

void cannot_run_here(suite_verdict *verdict, const std::string &reason) {
    if (running_in_ci()) {
        verdict->failure = reason;
    } else {
        verdict->skip_reason = reason;
    }
}

void report_verdict(const suite_verdict &verdict) {
    if (!verdict.skip_reason.empty()) {
        GTEST_SKIP() << verdict.skip_reason;
    }
    ASSERT_TRUE(verdict.failure.empty()) << verdict.failure;
}

}  // namespace test_support
