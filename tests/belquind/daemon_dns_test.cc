// SPDX-License-Identifier: MIT
// A login stays within its 2.5 s whatever the name server of the API's host
// does: in a private network whose only name server goes quiet, belquind
// hangs up on the client within the bound (FreeRADIUS: "fail") and keeps
// serving; once the server answers again, the next login goes through.
#include <gtest/gtest.h>
#include <netdb.h>
#include <time.h>

// wbclient.h is a C header without C++ guards.
extern "C" {
#include <wbclient.h>
}

#include <chrono>
#include <cstring>
#include <string>

#include "belquind_process.h"
#include "dns_stub.h"
#include "files.h"
#include "private_network.h"
#include "report.h"
#include "stub_api.h"

namespace belquind {

namespace {

constexpr char API_NAME[] = "api.example.test";
constexpr double BOUND_SECONDS = 2.5;
constexpr double SLACK_SECONDS = 1.0;

struct timed_login {
    wbcErr result;
    double seconds;
};

timed_login log_in(wbcContext *context) {
    const uint8_t response[24] = {};
    wbcAuthUserParams params{};
    params.account_name = "alice";
    params.level = wbcAuthUserParams::WBC_AUTH_USER_LEVEL_RESPONSE;
    params.password.response.nt_length = sizeof response;
    params.password.response.nt_data = const_cast<uint8_t *>(response);
    wbcAuthUserInfo *info = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const wbcErr result = wbcCtxAuthenticateUserEx(context, &params, &info, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    wbcFreeMemory(info);
    return {result, seconds};
}

class daemon_dns : public testing::Test {
  protected:
    void SetUp() override {
        test_support::expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        folder = test_support::make_temp_dir("belquind-dns-test");
        std::string error;
        // glibc's own waits: 5 s a try, 2 tries, twice the login's bound.
        ASSERT_TRUE(test_support::write_resolv_conf(folder + "/resolv.conf", &error)) << error;
        ASSERT_TRUE(test_support::write_file(folder + "/hosts", "127.0.0.1 localhost\n"));
        ASSERT_TRUE(test_support::bind_over(folder + "/resolv.conf", "/etc/resolv.conf", &error))
            << error;
        ASSERT_TRUE(test_support::bind_over(folder + "/hosts", "/etc/hosts", &error)) << error;
        ASSERT_TRUE(test_support::start_dns_stub(&dns, "127.0.0.1", &error)) << error;
        test_support::set_dns_stub_name(&dns, API_NAME, {"127.0.0.1"});
        belquin::stub_reply reply;
        reply.body = "NT_KEY: 00112233445566778899AABBCCDDEEFF";
        api.replies["/ntlm/auth"] = reply;
        ASSERT_TRUE(belquin::stub_api_start(&api));
        ASSERT_TRUE(
            start_daemon(api.port, {std::string("--api_host=") + API_NAME}, &daemon, &error))
            << error;
        setenv("SELFTEST_WINBINDD_SOCKET_DIR", daemon.pipe_dir.c_str(), 1);
        context = wbcCtxCreate();
    }

    void TearDown() override {
        wbcCtxFree(context);
        stop_daemon(&daemon);
        belquin::stub_api_stop(&api);
        test_support::stop_dns_stub(&dns);
        test_support::remove_dir_tree(folder);
    }

    std::string folder;
    test_support::dns_stub dns;
    belquin::stub_api api;
    daemon_process daemon;
    wbcContext *context = nullptr;
};

TEST_F(daemon_dns, quiet_name_server_costs_one_bound_not_the_connection) {
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    test_support::set_dns_stub_mode(&dns, test_support::dns_stub_mode::silent);
    const timed_login quiet = log_in(context);
    EXPECT_EQ(quiet.result, WBC_ERR_WINBIND_NOT_AVAILABLE);
    EXPECT_GE(quiet.seconds, BOUND_SECONDS - 0.1);
    EXPECT_LT(quiet.seconds, BOUND_SECONDS + SLACK_SECONDS);
    EXPECT_GT(dns.questions.load(), 0);
    EXPECT_EQ(wbcCtxPing(context), WBC_ERR_SUCCESS);

    test_support::set_dns_stub_mode(&dns, test_support::dns_stub_mode::answer);
    const timed_login answered = log_in(context);
    EXPECT_EQ(answered.result, WBC_ERR_SUCCESS);
    EXPECT_LT(answered.seconds, BOUND_SECONDS);
    EXPECT_EQ(belquin::stub_api_requests(&api).size(), 1u);
}

// A look-up kept across logins, as belquind keeps one: while the name
// server is quiet it is still running at every poll, which waits no longer
// than asked, and it stays the caller's (never left to glibc's thread); once
// the server answers, a new one ends with the address and is released.
TEST_F(daemon_dns, kept_statsd_lookup_is_asked_again_until_it_ends) {
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    belquin::arguments args{};
    args.host = API_NAME;
    args.port = "8125";
    const auto in_ms = [](long milliseconds) {
        struct timespec at {};
        clock_gettime(CLOCK_MONOTONIC, &at);
        at.tv_nsec += milliseconds % 1000 * 1000000;
        at.tv_sec += milliseconds / 1000 + at.tv_nsec / 1000000000;
        at.tv_nsec %= 1000000000;
        return at;
    };
    belquin::statsd_destination destination{};

    test_support::set_dns_stub_mode(&dns, test_support::dns_stub_mode::silent);
    belquin::statsd_lookup *quiet = belquin::start_statsd_lookup(args);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(belquin::poll_statsd_lookup(&quiet, in_ms(0), &destination), EAI_INPROGRESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(belquin::poll_statsd_lookup(&quiet, in_ms(300), &destination), EAI_INPROGRESS);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 2.0);
    EXPECT_NE(quiet, nullptr);
    belquin::abandon_statsd_lookup(quiet);

    test_support::set_dns_stub_mode(&dns, test_support::dns_stub_mode::answer);
    belquin::statsd_lookup *answered = belquin::start_statsd_lookup(args);
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(belquin::poll_statsd_lookup(&answered, in_ms(5000), &destination), 0);
    EXPECT_EQ(answered, nullptr);
    EXPECT_EQ(destination.address.ss_family, AF_INET);
}

}  // namespace

}  // namespace belquind
