// SPDX-License-Identifier: MIT
// What every run of belquin in these tests reports to: a stand-in API, a
// statsd listener on 127.0.0.1 and, when a test asks, a private /dev/log.
#ifndef BELQUIN_TESTS_RELAY_RELAY_FIXTURE_H
#define BELQUIN_TESTS_RELAY_RELAY_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "datagram_capture.h"
#include "relay_process.h"
#include "stub_api.h"

// A run with a private /dev/log, or none, needs a mount namespace of its
// own, which only root may create: a developer's machine skips, CI fails.
#define REQUIRE_ROOT()                                                                \
    do {                                                                              \
        if (geteuid() != 0) {                                                         \
            if (getenv("CI") != nullptr) {                                            \
                FAIL() << "needs root (private mount namespace for /dev/log)";        \
            }                                                                         \
            GTEST_SKIP() << "needs root: each run gets a private /dev/log, or none, " \
                            "in a mount namespace of its own";                        \
        }                                                                             \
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
    datagram_socket statsd;
    datagram_socket log;
    std::string temp_dir;
};

#endif
