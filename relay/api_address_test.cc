// SPDX-License-Identifier: MIT
#include "api_address.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace belquin {

namespace {

struct address_case {
    const char *name;
    const char *api_host;
    const char *api_port;
    api_address_verdict verdict;
    const char *url;  // for a usable address, plain HTTP; "" otherwise
};

// The forms an operator or a broken configuration may give, and what each
// one may never do: reach another host, port or path than the URL shows.
const address_case ADDRESS_CASES[] = {
    {"host_name", "api.example.test", "8080", api_address_usable,
     "http://api.example.test:8080/ntlm/auth"},
    {"host_name_with_final_dot", "api.example.test.", "8080", api_address_usable,
     "http://api.example.test.:8080/ntlm/auth"},
    {"underscore_in_name", "ntlm_api.corp", "8080", api_address_usable,
     "http://ntlm_api.corp:8080/ntlm/auth"},
    {"ipv4", "127.0.0.1", "23001", api_address_usable, "http://127.0.0.1:23001/ntlm/auth"},
    {"ipv6", "::1", "8080", api_address_usable, "http://[::1]:8080/ntlm/auth"},
    {"ipv6_in_brackets", "[::1]", "8080", api_address_usable, "http://[::1]:8080/ntlm/auth"},
    {"ipv6_long_form", "2001:db8:0:0:0:0:0:1", "8080", api_address_usable,
     "http://[2001:db8::1]:8080/ntlm/auth"},
    {"port_with_leading_zeros", "127.0.0.1", "0080", api_address_usable,
     "http://127.0.0.1:80/ntlm/auth"},
    {"highest_port", "127.0.0.1", "65535", api_address_usable, "http://127.0.0.1:65535/ntlm/auth"},
    {"port_one", "127.0.0.1", "1", api_address_usable, "http://127.0.0.1:1/ntlm/auth"},
    // Missing: the settings of a server that was never set up.
    {"host_empty", "", "8080", api_address_missing, ""},
    {"port_zero", "127.0.0.1", "0", api_address_missing, ""},
    {"port_zeros", "127.0.0.1", "00", api_address_missing, ""},
    {"port_many_zeros", "127.0.0.1", "0000000", api_address_missing, ""},
    // Text that would move the request elsewhere if pasted into a URL.
    {"host_with_path_and_query", "127.0.0.1/x?", "8080", api_host_malformed, ""},
    {"host_with_user", "1@other.example.test", "8080", api_host_malformed, ""},
    {"host_with_fragment", "api#x", "8080", api_host_malformed, ""},
    {"host_with_port", "api.example.test:8080", "8080", api_host_malformed, ""},
    {"ipv4_with_port", "127.0.0.1:80", "8080", api_host_malformed, ""},
    {"bracketed_ipv6_with_port", "[::1]:80", "8080", api_host_malformed, ""},
    {"bracketed_name", "[api.example.test]", "8080", api_host_malformed, ""},
    {"ipv6_zone", "fe80::1%eth0", "8080", api_host_malformed, ""},
    {"host_with_space", "api example", "8080", api_host_malformed, ""},
    {"host_with_line_end", "api\r\nHost: x", "8080", api_host_malformed, ""},
    {"host_with_percent", "api%2fx", "8080", api_host_malformed, ""},
    {"host_with_backslash", "api\\x", "8080", api_host_malformed, ""},
    {"host_not_ascii", "\xc3\xa4pi.test", "8080", api_host_malformed, ""},
    {"port_with_user_and_host", "127.0.0.1", "1@other.example.test:23001", api_port_malformed, ""},
    {"port_with_path", "127.0.0.1", "8080/../x", api_port_malformed, ""},
    {"port_with_query", "127.0.0.1", "23001?x=1#", api_port_malformed, ""},
    {"port_empty", "127.0.0.1", "", api_port_malformed, ""},
    {"port_too_high", "127.0.0.1", "65536", api_port_malformed, ""},
    {"port_far_too_high", "127.0.0.1", "99999999999999999999", api_port_malformed, ""},
    {"port_signed", "127.0.0.1", "+80", api_port_malformed, ""},
    {"port_negative", "127.0.0.1", "-1", api_port_malformed, ""},
    {"port_with_space", "127.0.0.1", " 80", api_port_malformed, ""},
    {"port_hexadecimal", "127.0.0.1", "0x50", api_port_malformed, ""},
    {"port_name", "127.0.0.1", "http", api_port_malformed, ""},
    // The host's check comes first.
    {"both_malformed", "a/b", "x", api_host_malformed, ""},
};

class api_address : public testing::TestWithParam<address_case> {};

TEST_P(api_address, checks_and_builds_the_url) {
    const address_case &c = GetParam();
    EXPECT_EQ(c.verdict, check_api_address(c.api_host, c.api_port));
    if (c.verdict != api_address_usable) {
        return;
    }
    arguments args = default_arguments();
    args.api_host = c.api_host;
    args.api_port = c.api_port;
    char *url = api_url(args);
    ASSERT_NE(nullptr, url);
    EXPECT_EQ(c.url, std::string(url));
    curl_free(url);
    args.tls = 1;
    url = api_url(args);
    ASSERT_NE(nullptr, url);
    EXPECT_EQ("https" + std::string(c.url).substr(4), std::string(url));
    curl_free(url);
}

INSTANTIATE_TEST_SUITE_P(forms, api_address, testing::ValuesIn(ADDRESS_CASES),
                         [](const testing::TestParamInfo<address_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(explain_api_address, names_the_option_in_a_fixed_text) {
    testing::internal::CaptureStderr();
    explain_api_address(api_host_malformed);
    explain_api_address(api_port_malformed);
    EXPECT_EQ(
        "Error: -a/--api_host must be a host name or an IPv4 or IPv6 address, without a port.\n"
        "Error: -t/--api_port must be a port number from 1 to 65535.\n",
        testing::internal::GetCapturedStderr());
}

}  // namespace

}  // namespace belquin
