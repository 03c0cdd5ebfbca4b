// SPDX-License-Identifier: MIT
#include "environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace belquin {

namespace {

// Runs the stage over a made-up environment and hands back what it kept;
// the test process's own environment is put back afterwards.
std::vector<std::string> kept_of(std::vector<std::string> entries) {
    std::vector<char *> made;
    made.reserve(entries.size() + 1);
    for (std::string &entry : entries) {
        // The pointers refer to the strings' own buffers. Taking entries by value keeps those
        // buffers writable and alive until the function returns.
        made.push_back(entry.data());
    }
    // environ has no length: both the stage and the loop below stop at this null pointer.
    made.push_back(nullptr);
    char **own = environ;
    environ = made.data();
    keep_only_honoured_environment();
    std::vector<std::string> kept;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        kept.emplace_back(*entry);
    }
    // Must come before the return, which destroys made and would leave environ pointing at freed
    // memory. The kept texts are copies, so they outlive it.
    environ = own;
    return kept;
}

TEST(keep_only_honoured_environment, keeps_the_proxies_and_the_time_zone_only) {
    EXPECT_EQ(
        (std::vector<std::string>{"http_proxy=http://p:3128", "HTTPS_PROXY=http://p:3128",
                                  "https_proxy=http://q:3128", "ALL_PROXY=socks5h://s:1080",
                                  "all_proxy=", "NO_PROXY=.corp", "no_proxy=*", "TZ=UTC"}),
        kept_of({"SSLKEYLOGFILE=/tmp/keys", "http_proxy=http://p:3128", "HTTPS_PROXY=http://p:3128",
                 "OPENSSL_CONF=/tmp/evil.cnf", "https_proxy=http://q:3128",
                 "ALL_PROXY=socks5h://s:1080", "all_proxy=", "POSIXLY_CORRECT=1", "NO_PROXY=.corp",
                 "no_proxy=*", "TZ=UTC", "RES_OPTIONS=timeout:30", "PATH=/usr/bin", "HOME=/root"}));
}

// The near misses are one character too long (http_proxy2), one too short (http_prox), prefixed
// (XTZ), without '=' (TZ) or with an empty name (=TZ).
TEST(keep_only_honoured_environment, takes_names_whole_and_case_as_it_is) {
    EXPECT_EQ((std::vector<std::string>{}),
              kept_of({"HTTP_PROXY=http://p:3128", "Http_Proxy=x", "http_proxy2=x", "TZ",
                       "http_prox=x", "XTZ=UTC", "=TZ"}));
}

// A later entry loses even when its value is empty or the same: the second TZ=UTC goes as
// TZ=Europe/Paris does.
TEST(keep_only_honoured_environment, keeps_the_first_of_a_name_as_getenv_reads_it) {
    EXPECT_EQ((std::vector<std::string>{"TZ=UTC", "no_proxy=*"}),
              kept_of({"TZ=UTC", "no_proxy=*", "TZ=Europe/Paris", "no_proxy=", "TZ=UTC"}));
    // With no entries, environ starts at the null pointer, and the result is empty too.
    EXPECT_EQ((std::vector<std::string>{}), kept_of({}));
}

}  // namespace

}  // namespace belquin
