// SPDX-License-Identifier: MIT
// belquin's statsd datagrams as the statsd daemon (npm package "statsd")
// reads them: the daemon runs on 127.0.0.1 with its console backend and
// dumpMessages, belquin runs against a stand-in API for a success, a 401 and
// a timeout, and the daemon must count every metric and no bad line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "ports.h"
#include "relay_process.h"
#include "stub_api.h"
#include "verdict.h"

namespace belquin {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr auto START_TIMEOUT = std::chrono::seconds(20);
constexpr auto ARRIVAL_TIMEOUT = std::chrono::seconds(5);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

struct statsd_daemon {
    std::string work_dir;
    child_process process;
    uint16_t port = 0;       // UDP, for the metrics
    uint16_t mgmt_port = 0;  // TCP, the daemon's management interface
};

// Connects to the management interface, sends one command and reads the
// answer up to its closing "END" line; "" when the daemon does not answer.
std::string ask_daemon(const statsd_daemon &daemon, const std::string &command) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(daemon.mgmt_port);
    std::string answer;
    timeval receive_timeout = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char chunk[4096];
            ssize_t got = 0;
            while (answer.find("END\n") == std::string::npos &&
                   (got = read(fd, chunk, sizeof chunk)) > 0) {
                answer.append(chunk, static_cast<size_t>(got));
            }
        }
    }
    close(fd);
    return answer;
}

std::string daemon_config(const statsd_daemon &daemon) {
    // flushInterval is longer than the test, so the counters it reads are
    // never reset by a flush in between.
    return "{\n"
           "  address: \"127.0.0.1\",\n"
           "  port: " +
           std::to_string(daemon.port) +
           ",\n"
           "  mgmt_address: \"127.0.0.1\",\n"
           "  mgmt_port: " +
           std::to_string(daemon.mgmt_port) +
           ",\n"
           "  backends: [\"./backends/console\"],\n"
           "  console: { prettyprint: false },\n"
           "  dumpMessages: true,\n"
           "  flushInterval: 600000\n"
           "}\n";
}

bool start_daemon(statsd_daemon *daemon, std::string *error) {
    daemon->work_dir = make_temp_dir("belquin-statsd");
    daemon->port = free_udp_port();
    daemon->mgmt_port = free_tcp_port();
    const std::string config = daemon->work_dir + "/config.js";
    if (daemon->work_dir.empty() || !write_file(config, daemon_config(*daemon))) {
        *error = "cannot write the daemon's configuration";
        return false;
    }
    if (!start_child({NODE_PROGRAM, STATSD_DAEMON_SCRIPT, config}, {},
                     daemon->work_dir + "/statsd.log", &daemon->process, error)) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline && child_running(daemon->process)) {
        if (ask_daemon(*daemon, "health").find("health: up") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    *error = "the statsd daemon did not start:\n" + read_file(daemon->process.log_path);
    return false;
}

// The counters the daemon holds, from util.inspect's "'name': value" form.
long counter(const std::string &counters, const std::string &name) {
    std::smatch match;
    std::regex pattern("'" + std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") +
                       R"(': (-?\d+))");
    return std::regex_search(counters, match, pattern) ? std::stol(match[1]) : -1;
}

size_t timer_values(const std::string &timers, const std::string &name) {
    std::smatch match;
    std::regex pattern("'" + std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") +
                       R"(': \[([^\]]*)\])");
    if (!std::regex_search(timers, match, pattern)) {
        return 0;
    }
    std::string values = match[1];
    return static_cast<size_t>(std::count(values.begin(), values.end(), ',')) + 1;
}

struct relay_case {
    const char *what;
    stub_reply reply;
};

stub_reply reply_with(reply_kind kind, int status) {
    stub_reply reply;
    reply.kind = kind;
    reply.status = status;
    reply.body = "{}";
    return reply;
}

}  // namespace

TEST(statsd_daemon, counts_every_relay_metric_and_no_bad_line) {
    if (access(NODE_PROGRAM, X_OK) != 0 || access(STATSD_DAEMON_SCRIPT, R_OK) != 0) {
        const char *reason =
            "needs node and the statsd daemon (scripts/install-packages installs both)";
        return test_support::skip_or_fail(reason);
    }
    statsd_daemon daemon;
    std::string error;
    if (!start_daemon(&daemon, &error)) {
        stop_child(&daemon.process);
        remove_dir_tree(daemon.work_dir);
        FAIL() << error;
    }
    const relay_case cases[] = {
        {"success", reply_with(reply_kind::respond, 200)},
        {"denied", reply_with(reply_kind::respond, 401)},
        {"timeout", reply_with(reply_kind::silent, 200)},
    };
    for (const relay_case &c : cases) {
        SCOPED_TRACE(c.what);
        stub_api api;
        api.replies["/ntlm/auth"] = c.reply;
        ASSERT_TRUE(stub_api_start(&api));
        run_result run = run_belquin(
            {"-n", "-h", "127.0.0.1", "-p", std::to_string(daemon.port), "-a", "127.0.0.1", "-t",
             std::to_string(api.port), "--", "--request-nt-key", "--username=alice"},
            {});
        stub_api_stop(&api);
        EXPECT_NE(run.exit_status, -1) << run.err;
    }

    // The success sends the timing; the 401 the timing and the failure
    // counter; the timeout the timing and the timeout counter.
    std::string counters;
    auto deadline = std::chrono::steady_clock::now() + ARRIVAL_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline &&
           counter(counters, "statsd.metrics_received") < 5) {
        counters = ask_daemon(daemon, "counters");
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    std::string timers = ask_daemon(daemon, "timers");
    std::string stats = ask_daemon(daemon, "stats");
    stop_child(&daemon.process);
    std::string log = read_file(daemon.process.log_path);
    remove_dir_tree(daemon.work_dir);

    EXPECT_EQ(counter(counters, "statsd.metrics_received"), 5) << counters;
    EXPECT_EQ(counter(counters, "statsd.bad_lines_seen"), 0) << counters;
    EXPECT_EQ(counter(counters, "ntlm_auth.failures"), 1) << counters;
    EXPECT_EQ(counter(counters, "ntlm_auth.timeout"), 1) << counters;
    EXPECT_EQ(timer_values(timers, "ntlm_auth.time"), 3U) << timers;
    EXPECT_NE(stats.find("messages.bad_lines_seen: 0\n"), std::string::npos) << stats;
    EXPECT_EQ(log.find("Bad line"), std::string::npos) << log;
    // dumpMessages: the daemon logged each line it was sent.
    const std::regex dumped(R"(DEBUG: ntlm_auth\.time:[0-9.e+-]+\|ms)");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(log.begin(), log.end(), dumped), std::sregex_iterator()),
        3)
        << log;
    EXPECT_NE(log.find("DEBUG: ntlm_auth.failures:1|c"), std::string::npos) << log;
    EXPECT_NE(log.find("DEBUG: ntlm_auth.timeout:1|c"), std::string::npos) << log;
}

}  // namespace belquin
