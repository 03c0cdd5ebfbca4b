// SPDX-License-Identifier: MIT
// belquind against clients that break the protocol, and at its start:
// whatever a client on the pipes sends, or fails to send, a connection
// ends within its bound and the daemon goes on serving the others.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "belquind_process.h"
#include "child_process.h"
#include "files.h"
#include "stub_api.h"
#include "verdict.h"

namespace belquind {

namespace {

constexpr size_t REQUEST_SIZE = 2136;
constexpr size_t RESPONSE_SIZE = 4008;
constexpr uint32_t PING = 32;
constexpr int PUBLIC_LIMIT = 64;

int connect_to(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

std::vector<uint8_t> request(uint32_t command, uint32_t length = REQUEST_SIZE, uint32_t extra = 0) {
    std::vector<uint8_t> record(REQUEST_SIZE, 0);
    memcpy(record.data(), &length, 4);
    memcpy(record.data() + 4, &command, 4);
    memcpy(record.data() + 2128, &extra, 4);
    return record;
}

// What came back: the bytes read until the daemon closed or 5 s passed,
// and how long that took.
struct answer {
    size_t bytes = 0;
    bool closed = false;
    double seconds = 0;
};

answer read_answer(int fd, size_t want) {
    const auto start = std::chrono::steady_clock::now();
    answer got;
    std::vector<uint8_t> buffer(want + 1);
    while (got.bytes < want) {
        ssize_t n = recv(fd, buffer.data() + got.bytes, buffer.size() - got.bytes, 0);
        if (n <= 0) {
            got.closed = n == 0;
            break;
        }
        got.bytes += static_cast<size_t>(n);
    }
    got.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return got;
}

bool send_all(int fd, const std::vector<uint8_t> &bytes, size_t count) {
    return send(fd, bytes.data(), count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
}

class daemon_limits : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(belquin::stub_api_start(&api));
        std::string error;
        ASSERT_TRUE(start_daemon(api.port, {}, &daemon, &error)) << error;
        public_pipe = daemon.pipe_dir + "/pipe";
    }
    void TearDown() override {
        stop_daemon(&daemon);
        belquin::stub_api_stop(&api);
    }

    // A ping on a new connection is answered: the daemon still serves.
    void expect_ping_answered() {
        int fd = connect_to(public_pipe);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, request(PING), REQUEST_SIZE));
        EXPECT_EQ(read_answer(fd, RESPONSE_SIZE).bytes, RESPONSE_SIZE);
        close(fd);
    }

    belquin::stub_api api;
    daemon_process daemon;
    std::string public_pipe;
};

// Each broken request ends its connection without an answer: at once for
// a malformed header, within the record's 2 s for one that stops halfway.
TEST_F(daemon_limits, broken_requests_end_their_connection) {
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        size_t sent;
        double at_most_seconds;
    } const cases[] = {
        {"length_too_small", request(PING, 2128), REQUEST_SIZE, 1.0},
        {"length_huge", request(PING, 0x7fffffff), REQUEST_SIZE, 1.0},
        {"too_much_extra", request(PING, REQUEST_SIZE, 1024 * 1024), REQUEST_SIZE, 1.0},
        {"half_a_request", request(PING), REQUEST_SIZE / 2, 2.0 + 1.0},
        {"extra_never_sent", request(PING, REQUEST_SIZE, 100), REQUEST_SIZE, 2.0 + 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_to(public_pipe);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, c.bytes, c.sent));
        const answer got = read_answer(fd, RESPONSE_SIZE);
        EXPECT_EQ(got.bytes, 0u);
        EXPECT_TRUE(got.closed);
        EXPECT_LT(got.seconds, c.at_most_seconds);
        close(fd);
    }
    expect_ping_answered();
}

// At the public pipe's limit a new connection takes the place of the one
// idle longest: clients that connect and send nothing cannot lock the
// others out. The privileged pipe, the RADIUS server's, keeps its own
// places.
TEST_F(daemon_limits, a_new_connection_at_the_limit_closes_the_one_idle_longest) {
    std::vector<int> held;
    for (int i = 0; i < PUBLIC_LIMIT; ++i) {
        int fd = connect_to(public_pipe);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, request(PING), REQUEST_SIZE));
        ASSERT_EQ(read_answer(fd, RESPONSE_SIZE).bytes, RESPONSE_SIZE) << i;
        held.push_back(fd);
        usleep(2000);  // each idle since a later time than the one before
    }
    // Each newcomer is answered and stays: the one idle longest goes.
    const auto newcomer = [&]() {
        int fd = connect_to(public_pipe);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(send_all(fd, request(PING), REQUEST_SIZE));
        EXPECT_EQ(read_answer(fd, RESPONSE_SIZE).bytes, RESPONSE_SIZE);
        held.push_back(fd);
    };
    newcomer();
    const answer oldest = read_answer(held[0], RESPONSE_SIZE);
    EXPECT_EQ(oldest.bytes, 0u);
    EXPECT_TRUE(oldest.closed);
    // The second oldest asks again, so the third is now idle longest.
    ASSERT_TRUE(send_all(held[1], request(PING), REQUEST_SIZE));
    EXPECT_EQ(read_answer(held[1], RESPONSE_SIZE).bytes, RESPONSE_SIZE);
    newcomer();
    EXPECT_TRUE(read_answer(held[2], RESPONSE_SIZE).closed);
    ASSERT_TRUE(send_all(held[1], request(PING), REQUEST_SIZE));
    EXPECT_EQ(read_answer(held[1], RESPONSE_SIZE).bytes, RESPONSE_SIZE);

    int privileged = connect_to(daemon.pipe_dir + "_privileged/pipe");
    ASSERT_GE(privileged, 0);
    ASSERT_TRUE(send_all(privileged, request(PING), REQUEST_SIZE));
    EXPECT_EQ(read_answer(privileged, RESPONSE_SIZE).bytes, RESPONSE_SIZE);
    close(privileged);
    for (int fd : held) {
        close(fd);
    }
    EXPECT_NE(
        test_support::read_file(daemon.log_path)
            .find("public pipe: 64 connections at once, the limit; closing the one idle longest "
                  "for each new one"),
        std::string::npos);
}

// When every connection is in the middle of a request, a new one is closed
// at once, and the places come back as those requests end.
TEST_F(daemon_limits, connections_beyond_the_limit_all_busy_are_closed) {
    std::vector<int> busy;
    for (int i = 0; i < PUBLIC_LIMIT; ++i) {
        int fd = connect_to(public_pipe);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, request(PING), REQUEST_SIZE / 2));
        busy.push_back(fd);
    }
    usleep(300000);  // every half request taken
    int over = connect_to(public_pipe);
    ASSERT_GE(over, 0);
    send_all(over, request(PING), REQUEST_SIZE);
    const answer refused = read_answer(over, RESPONSE_SIZE);
    EXPECT_EQ(refused.bytes, 0u);
    close(over);
    for (int fd : busy) {
        close(fd);
    }
    // Their places are free again once the daemon has seen them go.
    usleep(300000);
    expect_ping_answered();
    EXPECT_NE(
        test_support::read_file(daemon.log_path)
            .find("public pipe: 64 connections at once, the limit; all busy, closing new ones"),
        std::string::npos);
}

TEST_F(daemon_limits, second_daemon_refuses_to_start_beside_a_running_one) {
    const test_support::command_result second =
        test_support::run_command(daemon_command(daemon, api.port, {}), "", 20.0);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_NE(second.output.find("belquind: a winbindd already serves " + public_pipe +
                                 ": stop it first"),
              std::string::npos)
        << second.output;
    expect_ping_answered();
}

TEST_F(daemon_limits, no_api_settings_no_start) {
    std::vector<std::string> command = daemon_command(daemon, api.port, {"--api_host="});
    const test_support::command_result run = test_support::run_command(command, "", 20.0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("belquind: no NTLM auth API: set api_host and api_port"),
              std::string::npos)
        << run.output;
}

// As root the daemon leaves root for nobody once its sockets exist, and
// stays out of reach of ptrace and core files: its /proc files stay root's.
TEST_F(daemon_limits, runs_as_nobody_and_not_dumpable) {
    if (geteuid() != 0) {
        return test_support::skip_or_fail("needs root: the daemon changes its user");
    }
    const std::string proc = "/proc/" + std::to_string(daemon.process.pid);
    const std::string status = test_support::read_file(proc + "/status");
    const size_t uid = status.find("\nUid:\t");
    ASSERT_NE(uid, std::string::npos);
    EXPECT_EQ(status.substr(uid + 6, 5), "65534") << status;
    struct stat environ_file {};
    ASSERT_EQ(stat((proc + "/environ").c_str(), &environ_file), 0);
    EXPECT_EQ(environ_file.st_uid, 0u);
    struct stat pipe_file {};
    ASSERT_EQ(stat((daemon.pipe_dir + "_privileged").c_str(), &pipe_file), 0);
    EXPECT_EQ(pipe_file.st_mode & 07777, 0750u);
    EXPECT_EQ(pipe_file.st_uid, 0u);
}

}  // namespace

}  // namespace belquind
