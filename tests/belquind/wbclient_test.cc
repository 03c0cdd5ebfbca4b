// SPDX-License-Identifier: MIT
// belquind as the real libwbclient sees it: the library (Debian's
// libwbclient0, linked here as FreeRADIUS's mschap module links it) asks
// the built daemon for its interface details and logs in through it, and
// the daemon relays each login to a stand-in API that records what it
// was sent. Every field the library reads back is one belquind wrote at
// its offset, and every byte the API sees came from the library's request
// record: the test of the wire format against the real layout.
#include <gtest/gtest.h>
// wbclient.h is a C header without C++ guards.
extern "C" {
#include <wbclient.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "belquind_process.h"
#include "child_process.h"
#include "files.h"
#include "stub_api.h"

namespace belquind {

namespace {

constexpr char KEY_HEX[] = "00112233445566778899AABBCCDDEEFF";
constexpr uint8_t CHALLENGE[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

struct login_input {
    std::string user;
    std::string domain;
    uint8_t response[24];
};

login_input sample_login() {
    login_input login{"alice", "CORP", {}};
    for (int i = 0; i < 24; ++i) {
        login.response[i] = static_cast<uint8_t>(0xa0 + i);
    }
    return login;
}

wbcErr authenticate(wbcContext *context, const login_input &login, wbcAuthUserInfo **info,
                    wbcAuthErrorInfo **error) {
    wbcAuthUserParams params{};
    params.account_name = login.user.c_str();
    params.domain_name = login.domain.c_str();
    params.level = wbcAuthUserParams::WBC_AUTH_USER_LEVEL_RESPONSE;
    memcpy(params.password.response.challenge, CHALLENGE, sizeof CHALLENGE);
    params.password.response.nt_length = sizeof login.response;
    params.password.response.nt_data = const_cast<uint8_t *>(login.response);
    params.parameter_control = WBC_MSV1_0_ALLOW_MSVCHAPV2;
    return wbcCtxAuthenticateUserEx(context, &params, info, error);
}

std::string sid_text(const wbcDomainSid &sid) {
    char *text = nullptr;
    if (wbcSidToString(&sid, &text) != WBC_ERR_SUCCESS) {
        return "";
    }
    std::string copy = text;
    wbcFreeMemory(text);
    return copy;
}

class wbclient : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(belquin::stub_api_start(&api));
        std::string error;
        ASSERT_TRUE(start_daemon(api.port, {"--connector_id=radius-1"}, &daemon, &error)) << error;
        setenv("SELFTEST_WINBINDD_SOCKET_DIR", daemon.pipe_dir.c_str(), 1);
        context = wbcCtxCreate();
        ASSERT_NE(context, nullptr);
    }

    void TearDown() override {
        wbcCtxFree(context);
        stop_daemon(&daemon);
        belquin::stub_api_stop(&api);
    }

    void reply_with(int status, const std::string &body,
                    belquin::reply_kind kind = belquin::reply_kind::respond) {
        belquin::stub_reply reply;
        reply.kind = kind;
        reply.status = status;
        reply.body = body;
        api.replies["/ntlm/auth"] = reply;
    }

    belquin::stub_api api;
    daemon_process daemon;
    wbcContext *context = nullptr;
};

TEST_F(wbclient, interface_details_ping_and_refused_commands) {
    struct wbcInterfaceDetails *details = nullptr;
    ASSERT_EQ(wbcCtxInterfaceDetails(context, &details), WBC_ERR_SUCCESS);
    // The library accepts only its own version: this is it.
    EXPECT_TRUE(details->interface_version == 32 || details->interface_version == 33)
        << details->interface_version;
    EXPECT_STREQ(details->winbind_version, "belquind 1.0");
    EXPECT_EQ(details->winbind_separator, '\\');
    EXPECT_STREQ(details->netbios_domain, "BELQUIN");
    EXPECT_NE(std::string(details->netbios_name), "");
    EXPECT_EQ(details->dns_domain, nullptr);
    wbcFreeMemory(details);

    EXPECT_EQ(wbcCtxPing(context), WBC_ERR_SUCCESS);
    // A call belquind does not serve is refused with an answer, and the
    // connection goes on.
    uint32_t count = 0;
    const char **users = nullptr;
    EXPECT_EQ(wbcCtxListUsers(context, "BELQUIN", &count, &users), WBC_ERR_DOMAIN_NOT_FOUND);
    EXPECT_EQ(wbcCtxPing(context), WBC_ERR_SUCCESS);
}

TEST_F(wbclient, login_posts_belquins_body_and_returns_the_key) {
    reply_with(200, std::string("NT_KEY: ") + KEY_HEX);
    const login_input login = sample_login();
    wbcAuthUserInfo *info = nullptr;
    wbcAuthErrorInfo *error = nullptr;
    ASSERT_EQ(authenticate(context, login, &info, &error), WBC_ERR_SUCCESS);

    uint8_t key[16];
    for (size_t i = 0; i < 16; ++i) {
        key[i] =
            static_cast<uint8_t>(strtoul(std::string(KEY_HEX + 2 * i, 2).c_str(), nullptr, 16));
    }
    EXPECT_EQ(memcmp(info->user_session_key, key, sizeof key), 0);
    EXPECT_STREQ(info->account_name, "alice");
    EXPECT_STREQ(info->domain_name, "CORP");
    EXPECT_NE(std::string(info->logon_server), "");
    EXPECT_EQ(info->acct_flags, WBC_ACB_NORMAL);
    ASSERT_EQ(info->num_sids, 2u);
    EXPECT_EQ(sid_text(info->sids[0].sid), "S-1-5-21-0-0-0-1000");
    EXPECT_EQ(sid_text(info->sids[1].sid), "S-1-5-21-0-0-0-513");
    wbcFreeMemory(info);

    // belquin run with the arguments FreeRADIUS's exec path passes for
    // the same login posts the same body, byte for byte.
    const std::vector<belquin::recorded_request> requests = belquin::stub_api_requests(&api);
    ASSERT_EQ(requests.size(), 1u);
    const test_support::command_result relayed = test_support::run_command(
        {BELQUIN_BINARY, "-a", "127.0.0.1", "-t", std::to_string(api.port), "-s", "-c", "radius-1",
         "--", "--request-nt-key", "--username=alice", "--domain=CORP",
         "--challenge=0123456789abcdef",
         "--nt-response=a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7"},
        "", 10.0);
    ASSERT_EQ(relayed.exit_status, 0) << relayed.output;
    const std::vector<belquin::recorded_request> both = belquin::stub_api_requests(&api);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].body, both[1].body);
    EXPECT_NE(both[0].body.find("\"challenge\":\t\"0123456789abcdef\""), std::string::npos)
        << both[0].body;
}

struct refusal_case {
    const char *name;
    int http_status;
    const char *body;
    uint32_t nt_status;
    const char *nt_string;
};

const refusal_case REFUSALS[] = {
    {"wrong_password", 401, "Logon failure (0xc000006d)", 0xc000006d, "NT_STATUS_LOGON_FAILURE"},
    {"must_change", 401, "Password must be changed (0xc0000224)", 0xc0000224,
     "NT_STATUS_PASSWORD_MUST_CHANGE"},
    {"locked", 401, "Account locked out (0xc0000234)", 0xc0000234, "NT_STATUS_ACCOUNT_LOCKED_OUT"},
    {"malformed_request", 400, "Missing username", 0xc0000001, "NT_STATUS_UNSUCCESSFUL"},
    {"success_without_key", 200, "Authenticated", 0xc0000001, "NT_STATUS_UNSUCCESSFUL"},
};

TEST_F(wbclient, refusals_carry_the_api_status) {
    for (const refusal_case &c : REFUSALS) {
        SCOPED_TRACE(c.name);
        reply_with(c.http_status, c.body);
        wbcAuthUserInfo *info = nullptr;
        wbcAuthErrorInfo *error = nullptr;
        ASSERT_EQ(authenticate(context, sample_login(), &info, &error), WBC_ERR_AUTH_ERROR);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->nt_status, c.nt_status);
        EXPECT_STREQ(error->nt_string, c.nt_string);
        EXPECT_EQ(error->authoritative, 1);
        EXPECT_NE(error->pam_error, 0);
        wbcFreeMemory(error);
        EXPECT_EQ(info, nullptr);
    }
}

// An API that cannot decide gets the client no answer at all: the library
// reports the daemon as not available (FreeRADIUS: "fail", not reject),
// within the login's bound, and the next login on the same context works.
TEST_F(wbclient, no_decision_hangs_up_within_the_bound) {
    struct {
        const char *name;
        belquin::reply_kind kind;
        int status;
    } const cases[] = {
        {"api_error", belquin::reply_kind::respond, 503},
        {"api_silent", belquin::reply_kind::silent, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reply_with(c.status, "busy", c.kind);
        wbcAuthUserInfo *info = nullptr;
        wbcAuthErrorInfo *error = nullptr;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(authenticate(context, sample_login(), &info, &error),
                  WBC_ERR_WINBIND_NOT_AVAILABLE);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(seconds, 2.5 + 1.0);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(info, nullptr);
    }
    reply_with(200, std::string("NT_KEY: ") + KEY_HEX);
    wbcAuthUserInfo *info = nullptr;
    ASSERT_EQ(authenticate(context, sample_login(), &info, nullptr), WBC_ERR_SUCCESS);
    wbcFreeMemory(info);
}

// A restart is picked up by a client that keeps its context, as
// FreeRADIUS's connection pool keeps it: the stale connection is found
// closed and a new one made.
TEST_F(wbclient, restart_is_picked_up_by_a_kept_context) {
    reply_with(200, std::string("NT_KEY: ") + KEY_HEX);
    wbcAuthUserInfo *info = nullptr;
    ASSERT_EQ(authenticate(context, sample_login(), &info, nullptr), WBC_ERR_SUCCESS);
    wbcFreeMemory(info);
    test_support::stop_child(&daemon.process);
    EXPECT_EQ(authenticate(context, sample_login(), &info, nullptr), WBC_ERR_WINBIND_NOT_AVAILABLE);
    std::string start_error;
    ASSERT_TRUE(restart_daemon(api.port, {"--connector_id=radius-1"}, &daemon, &start_error))
        << start_error;
    info = nullptr;
    ASSERT_EQ(authenticate(context, sample_login(), &info, nullptr), WBC_ERR_SUCCESS);
    wbcFreeMemory(info);
}

}  // namespace

}  // namespace belquind
