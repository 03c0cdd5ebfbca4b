// SPDX-License-Identifier: MIT
#include "verdict.h"

#include <cstdlib>

namespace test_support {

// Turns the reason a suite cannot run into a failure under CI and a skip elsewhere; an empty CI
// counts as unset.
bool running_in_ci() {
    const char *ci = getenv("CI");
    return ci != nullptr && ci[0] != '\0';
}

void cannot_run_here(suite_verdict *verdict, const std::string &reason) {
    if (running_in_ci()) {
        verdict->failure = reason;
    } else {
        verdict->skip_reason = reason;
    }
}

}  // namespace test_support
