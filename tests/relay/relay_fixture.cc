// SPDX-License-Identifier: MIT
#include "relay_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace belquin {

// Gives each test its own API stub and UDP listener, and takes them down afterwards. A test that
// wants syslog calls capture_syslog before its run, since that call puts the socket's path into
// the run's options. run_make_test_certificates stands apart: it runs a script and waits for it.
void relay_fixture::SetUp() {
    ASSERT_TRUE(stub_api_start(&api));
    std::string listener_error;
    ASSERT_TRUE(test_support::open_udp_listener(&statsd, {}, &listener_error)) << listener_error;
}

void relay_fixture::TearDown() {
    stub_api_stop(&api);
    test_support::close_listener(&statsd);
    test_support::close_listener(&log);
    if (!temp_dir.empty()) {
        std::filesystem::remove_all(temp_dir);
    }
}

void relay_fixture::capture_syslog(run_options *options) {
    char pattern[] = "/tmp/belquin-relay-test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    // mkdtemp has filled in the pattern in place. Storing the name before the socket is opened
    // lets TearDown remove the directory even if that step fails.
    temp_dir = pattern;
    std::string listener_error;
    ASSERT_TRUE(test_support::open_unix_listener(&log, temp_dir + "/log", {}, &listener_error))
        << listener_error;
    options->devlog_socket = log.path;
}

int run_make_test_certificates(std::string folder) {
    std::string script = MAKE_TEST_CERTIFICATES_SCRIPT;
    char *argv[] = {script.data(), folder.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace belquin
