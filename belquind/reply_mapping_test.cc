// SPDX-License-Identifier: MIT
#include "reply_mapping.h"

#include <gtest/gtest.h>

namespace belquind {

namespace {

struct reply_case {
    const char *name;
    CURLcode error;
    long http_status;
    const char *body;
    verdict_kind kind;
    uint32_t nt_status;  // refused only
};

const reply_case CASES[] = {
    {"key", CURLE_OK, 200, "NT_KEY: 0123456789ABCDEFfedcba9876543210", verdict_kind::accepted, 0},
    {"key_and_line_end", CURLE_OK, 200, "NT_KEY: 0123456789ABCDEF0123456789ABCDEF\n",
     verdict_kind::accepted, 0},
    {"key_too_short", CURLE_OK, 200, "NT_KEY: 0123456789ABCDEF", verdict_kind::refused, 0xc0000001},
    {"key_and_more", CURLE_OK, 200, "NT_KEY: 0123456789ABCDEF0123456789ABCDEF00",
     verdict_kind::refused, 0xc0000001},
    {"key_not_hex", CURLE_OK, 200, "NT_KEY: 0123456789ABCDEF0123456789ABCDEG",
     verdict_kind::refused, 0xc0000001},
    {"no_key", CURLE_OK, 200, "Authenticated", verdict_kind::refused, 0xc0000001},
    {"wrong_password", CURLE_OK, 401, "Logon failure (0xc000006d)", verdict_kind::refused,
     0xc000006d},
    {"expired", CURLE_OK, 401, "Password expired (0xc0000071)", verdict_kind::refused, 0xc0000071},
    {"must_change", CURLE_OK, 401, "Password must be changed (0xc0000224)", verdict_kind::refused,
     0xc0000224},
    {"locked", CURLE_OK, 401, "Account locked out (0xc0000234)", verdict_kind::refused, 0xc0000234},
    {"disabled", CURLE_OK, 401, "Account disabled (0xc0000072)", verdict_kind::refused, 0xc0000072},
    {"no_such_user", CURLE_OK, 404, "No such user (0xc0000064)", verdict_kind::refused, 0xc0000064},
    {"unknown_code", CURLE_OK, 401, "Odd (0xc0009999)", verdict_kind::refused, 0xc0000001},
    {"code_unclosed", CURLE_OK, 401, "Logon failure (0xc000006d", verdict_kind::refused,
     0xc0000001},
    {"bad_request", CURLE_OK, 400, "Missing username", verdict_kind::refused, 0xc0000001},
    {"key_on_401", CURLE_OK, 401, "NT_KEY: 0123456789ABCDEF0123456789ABCDEF", verdict_kind::refused,
     0xc0000001},
    {"api_error", CURLE_OK, 500, "Logon failure (0xc000006d)", verdict_kind::hang_up, 0},
    {"api_unavailable", CURLE_OK, 503, "", verdict_kind::hang_up, 0},
    {"timeout", CURLE_OPERATION_TIMEDOUT, 0, "", verdict_kind::hang_up, 0},
    {"refused", CURLE_COULDNT_CONNECT, 0, "", verdict_kind::hang_up, 0},
    {"body_too_long", CURLE_WRITE_ERROR, 0, "", verdict_kind::hang_up, 0},
};

TEST(verdict_from_reply, maps_each_kind_of_reply) {
    for (const reply_case &c : CASES) {
        SCOPED_TRACE(c.name);
        login_verdict verdict{};
        verdict_from_reply(c.error, c.http_status, c.body, &verdict);
        EXPECT_EQ(verdict.kind, c.kind);
        if (c.kind == verdict_kind::refused) {
            ASSERT_NE(verdict.status, nullptr);
            EXPECT_EQ(verdict.status->code, c.nt_status);
        }
    }
}

TEST(verdict_from_reply, reads_the_key_in_either_case) {
    login_verdict verdict{};
    verdict_from_reply(CURLE_OK, 200, "NT_KEY: 00ff10AB00ff10ab00FF10ab00ff10aB", &verdict);
    ASSERT_EQ(verdict.kind, verdict_kind::accepted);
    const uint8_t expected[16] = {0x00, 0xff, 0x10, 0xab, 0x00, 0xff, 0x10, 0xab,
                                  0x00, 0xff, 0x10, 0xab, 0x00, 0xff, 0x10, 0xab};
    EXPECT_EQ(memcmp(verdict.session_key, expected, sizeof expected), 0);
}

}  // namespace

}  // namespace belquind
