// SPDX-License-Identifier: MIT
// When a test cannot run here (it needs root, or a program that is not
// installed): on a developer's machine it is skipped, under CI it fails.
// CI means the variable CI is set and not empty, as CI services set it.
#pragma once

#include <string>

namespace test_support {

bool running_in_ci();

// Records `reason` as a failure under CI and as a skip elsewhere. GoogleTest
// macros return from this function only: the caller returns right after it,
// `return test_support::skip_or_fail("needs root: ...");`.
void skip_or_fail(const std::string &reason);

// For a suite whose servers start once for all its cases: SetUpTestSuite
// records why they could not, and each case's SetUp reports it.
struct suite_verdict {
    std::string skip_reason;
    std::string failure;
};

// Records `reason` (no root, a program missing) as the suite's skip on a
// developer's machine and as its failure under CI.
void cannot_run_here(suite_verdict *verdict, const std::string &reason);

// In a case's SetUp: skips or fails the case as the verdict says; the
// caller returns when the case is then skipped or has failed
// (IsSkipped() || HasFatalFailure()).
void report_verdict(const suite_verdict &verdict);

}  // namespace test_support
