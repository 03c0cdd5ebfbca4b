// SPDX-License-Identifier: MIT
// What other processes on the machine can learn of a login's secrets from
// a running belquin: another process of the same user can read none of
// its memory or environment (it is not dumpable, so no core file either),
// and when the run ends, no copy of a secret is left anywhere in its
// memory, in the program's own buffers or in those of cJSON, libcurl and
// the TLS library. (The process list is checked by hidden_secret in
// relay_integration_test.cc.)
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "datagram_listener.h"
#include "files.h"
#include "process_memory.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "stub_api.h"
#include "tls_api.h"

namespace belquin {

namespace {

const char AUTH_PATH[] = "/ntlm/auth";
const std::string REPLY_BODY = "NT_KEY: 0123456789ABCDEF0123456789ABCDEF";
constexpr uid_t NOBODY = 65534;

const std::string PASSWORD = "Wonder-Land-Secret-7";
const std::string CHALLENGE = "9c1d3b5f7a2e4c6d";
const std::string NT_RESPONSE = "5ab1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d4e5f6071";
const std::string LM_RESPONSE = "e0f1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a59687";

// How opening a path for reading turns out for a process of the given
// user: 0 when it opens, else the errno.
int open_as(uid_t user, const std::string &path) {
    pid_t child = fork();
    if (child == 0) {
        if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
            syscall(SYS_setresgid, user, user, user) != 0 ||
            syscall(SYS_setresuid, user, user, user) != 0) {
            _exit(255);
        }
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

struct proc_access {
    int environ_result = -1;
    int mem_result = -1;
};

proc_access try_reading_as(uid_t user, pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    return {open_as(user, dir + "/environ"), open_as(user, dir + "/mem")};
}

class secrets : public relay_fixture {};

// A copy of the built belquin that another user may run: the build tree
// can lie under a folder closed to others (/root). Empty when it cannot
// be made.
std::string belquin_for_others(const std::string &folder) {
    const std::string copy = folder + "/belquin";
    std::error_code error;
    std::filesystem::permissions(folder, std::filesystem::perms(0755), error);
    if (error || !std::filesystem::copy_file(BELQUIN_BINARY, copy, error) || error) {
        return "";
    }
    std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
    return error ? "" : copy;
}

// A process of the same user may read the environment and memory of a
// dumpable process (and gcore it); belquin's are closed to it while the
// API holds the login.
TEST_F(secrets, same_user_cannot_read_a_running_relay) {
    REQUIRE_ROOT();
    run_options control_options;
    control_options.program = "/bin/sleep";
    control_options.user = NOBODY;
    proc_access control;
    control_options.while_running = [&](pid_t pid) {
        // Until exec, the child is still this test, running as nobody.
        usleep(100000);
        control = try_reading_as(NOBODY, pid);
        kill(pid, SIGTERM);
    };
    run_belquin({"30"}, control_options);
    ASSERT_EQ(0, control.environ_result) << "the check itself does not work here";
    ASSERT_EQ(0, control.mem_result) << "the check itself does not work here";

    stub_reply held;
    held.kind = reply_kind::held;
    held.body = REPLY_BODY;
    api.replies[AUTH_PATH] = held;
    const std::string folder = test_support::make_temp_dir("belquin-for-nobody");
    ASSERT_FALSE(folder.empty());
    run_options options;
    options.program = belquin_for_others(folder);
    ASSERT_FALSE(options.program.empty()) << "cannot copy " << BELQUIN_BINARY << " to " << folder;
    options.user = NOBODY;
    proc_access relay;
    bool held_in_transfer = false;
    options.while_running = [&](pid_t pid) {
        held_in_transfer = stub_api_wait_for_requests(&api, 1, 5000);
        relay = try_reading_as(NOBODY, pid);
        stub_api_release(&api);
    };
    run_result run = run_belquin({"-s", "-a", "127.0.0.1", "-t", std::to_string(api.port), "--",
                                  "--username=alice", "--password=" + PASSWORD},
                                 options);
    EXPECT_TRUE(held_in_transfer);
    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(EACCES, relay.environ_result);
    EXPECT_EQ(EACCES, relay.mem_result);
    test_support::remove_dir_tree(folder);
}

struct trace_row {
    const char *name;
    bool tls;
    std::vector<std::string> options;  // ahead of the API settings
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const trace_row &row, std::ostream *out) {
    *out << row.name;
}

class trace : public relay_fixture, public testing::WithParamInterface<trace_row> {
  protected:
    void TearDown() override {
        tls_api_stop(&https_api);
        if (!certificates.empty()) {
            std::filesystem::remove_all(certificates);
        }
        relay_fixture::TearDown();
    }

    tls_api https_api;
    std::string certificates;
};

// At the run's very end, after the reports, the four secrets are nowhere
// in its memory: not in the argument vector, the copies, the JSON body,
// libcurl's request and upload buffers, the TLS library's records or the
// syslog line that -i asked to hold them.
TEST_P(trace, no_secret_left_in_memory_at_exit) {
    REQUIRE_ROOT();
    const trace_row &row = GetParam();
    std::string port = std::to_string(api.port);
    std::vector<std::string> arguments = row.options;
    if (row.tls) {
        char pattern[] = "/tmp/belquin-secrets-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        certificates = pattern;
        ASSERT_EQ(0, run_make_test_certificates(certificates));
        ASSERT_TRUE(tls_api_start(&https_api, certificates + "/localhost.pem",
                                  certificates + "/localhost.key", REPLY_BODY));
        port = std::to_string(https_api.port);
        arguments.insert(arguments.end(), {"-S", "--cacert=" + certificates + "/ca.pem"});
    } else {
        stub_reply reply;
        reply.body = REPLY_BODY;
        api.replies[AUTH_PATH] = reply;
    }
    run_options options;
    // LeakSanitizer cannot check a traced process; every other run of the
    // sanitizer build checks for leaks. A symbol bound lazily at exit (the
    // sanitizer runtime's) has the resolver save the CPU's vector
    // registers, which still hold pieces of the last texts copied, on the
    // stack; belquin as built for use binds at start (-z now), and no wipe
    // of memory reaches registers.
    options.environment = {"LSAN_OPTIONS=detect_leaks=0", "LD_BIND_NOW=1"};
    if (std::find(arguments.begin(), arguments.end(), "-l") != arguments.end()) {
        capture_syslog(&options);
    }
    arguments.insert(
        arguments.end(),
        {"-n", "-h", "127.0.0.1", "-p", std::to_string(statsd.port), "-a", "127.0.0.1", "-t", port,
         "--", "--request-nt-key", "--username=alice", "--password=" + PASSWORD, "--challenge",
         CHALLENGE, "--nt-response=" + NT_RESPONSE, "--lm-response", LM_RESPONSE});
    std::vector<std::string> found = {"(the run never reached its exit)"};
    run_result run = run_belquin_to_its_exit(arguments, options, [&](pid_t pid) {
        found = test_support::texts_in_process_memory(
            pid, {PASSWORD, CHALLENGE, NT_RESPONSE, LM_RESPONSE});
    });

    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ(REPLY_BODY + "\n", run.out);
    EXPECT_EQ(std::vector<std::string>{}, found);
    size_t requests = row.tls ? tls_api_bodies(&https_api).size() : stub_api_requests(&api).size();
    EXPECT_EQ(1U, requests);
}

INSTANTIATE_TEST_SUITE_P(runs, trace,
                         testing::Values(trace_row{"plain_http", false, {"-s"}},
                                         trace_row{
                                             "https_logging_the_secrets", true, {"-l", "-i"}}),
                         [](const testing::TestParamInfo<trace_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

}  // namespace belquin
