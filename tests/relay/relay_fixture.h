// SPDX-License-Identifier: MIT
// What every run of belquin in these tests reports to: a stand-in API, a
// statsd listener on 127.0.0.1 and, when a test asks, a private /dev/log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "datagram_listener.h"
#include "ports.h"
#include "relay_process.h"
#include "stub_api.h"
#include "verdict.h"

namespace belquin {

// A run with a private /dev/log, or none, needs a mount namespace of its
// own, which only root may create: a developer's machine skips, CI fails.
#define REQUIRE_ROOT()                                                               \
    do {                                                                             \
        if (geteuid() != 0) {                                                        \
            return test_support::skip_or_fail(                                       \
                "needs root: each run gets a private /dev/log, or none, in a mount " \
                "namespace of its own");                                             \
        }                                                                            \
    } while (0)

// Makes the test PKI in folder (tests/support/make-test-certificates).
// Returns the script's exit status, or -1.
int run_make_test_certificates(std::string folder);

class relay_fixture : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Binds the socket that the run will see as /dev/log.
    void capture_syslog(run_options *options);

    stub_api api;
    test_support::datagram_listener statsd;
    test_support::datagram_listener log;
    std::string temp_dir;
};

}  // namespace belquin
