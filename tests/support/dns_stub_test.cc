// SPDX-License-Identifier: MIT
// The tests' name server as glibc's resolver sees it, in a private network:
// the fault tests of both programs rely on each mode giving the resolver
// what a real server in that state gives it.
#include "dns_stub.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "files.h"
#include "private_network.h"

namespace test_support {
namespace {

struct lookup_result {
    int error;
    std::vector<int> families;
    double seconds;
};

lookup_result look_up(const char *name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *results = nullptr;
    const auto start = std::chrono::steady_clock::now();
    lookup_result result{getaddrinfo(name, "514", &hints, &results), {}, 0};
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const addrinfo *at = results; at != nullptr; at = at->ai_next) {
        result.families.push_back(at->ai_family);
    }
    if (result.error == 0) {
        freeaddrinfo(results);
    }
    return result;
}

class dns_stub_as_resolved : public testing::Test {
  protected:
    void SetUp() override {
        expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        folder = make_temp_dir("dns-stub-test");
        ASSERT_FALSE(folder.empty());
        std::string error;
        ASSERT_TRUE(write_resolv_conf(folder + "/resolv.conf", &error, 1, 1)) << error;
        ASSERT_TRUE(write_file(folder + "/hosts", "127.0.0.1 localhost\n"));
        ASSERT_TRUE(bind_over(folder + "/resolv.conf", "/etc/resolv.conf", &error)) << error;
        ASSERT_TRUE(bind_over(folder + "/hosts", "/etc/hosts", &error)) << error;
        ASSERT_TRUE(start_dns_stub(&stub, "127.0.0.1", &error)) << error;
        set_dns_stub_name(&stub, "both.example.test", {"127.0.0.2", "::1"});
        set_dns_stub_name(&stub, "six.example.test", {"::1"});
    }
    void TearDown() override {
        stop_dns_stub(&stub);
        remove_dir_tree(folder);
    }
    std::string folder;
    dns_stub stub;
};

TEST_F(dns_stub_as_resolved, answers_refuses_fails_and_goes_quiet) {
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    lookup_result both = look_up("both.example.test");
    ASSERT_EQ(0, both.error) << gai_strerror(both.error);
    // In either order: glibc sorts the answers by the routes it has.
    std::sort(both.families.begin(), both.families.end());
    EXPECT_EQ((std::vector<int>{AF_INET, AF_INET6}), both.families);
    lookup_result six = look_up("SIX.example.test");
    ASSERT_EQ(0, six.error) << gai_strerror(six.error);
    EXPECT_EQ(std::vector<int>{AF_INET6}, six.families);
    EXPECT_EQ(EAI_NONAME, look_up("nowhere.example.test").error);

    set_dns_stub_mode(&stub, dns_stub_mode::refuse);
    EXPECT_EQ(EAI_AGAIN, look_up("both.example.test").error);
    set_dns_stub_mode(&stub, dns_stub_mode::server_failure);
    EXPECT_EQ(EAI_AGAIN, look_up("both.example.test").error);

    // One try of one second, as the configuration says: the resolver waits
    // it out and gives up.
    set_dns_stub_mode(&stub, dns_stub_mode::silent);
    const long asked_before = stub.questions.load();
    lookup_result quiet = look_up("both.example.test");
    EXPECT_EQ(EAI_AGAIN, quiet.error) << gai_strerror(quiet.error);
    EXPECT_GE(quiet.seconds, 0.9);
    EXPECT_GT(stub.questions.load(), asked_before);
}

}  // namespace
}  // namespace test_support
