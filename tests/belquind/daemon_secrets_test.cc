// SPDX-License-Identifier: MIT
// After a login, nothing of it is left in belquind's memory: not the
// challenge or the NT-response (as bytes or as the hex of the JSON body),
// not the session key (as bytes or as the API's NT_KEY text), though the
// daemon keeps its connection to the API for the next login, over plain
// HTTP and over HTTPS. The real stand-in API checks the login, so the
// daemon has handled a whole success. Against the same API, a fresh
// daemon's first logins all at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// wbclient.h is a C header without C++ guards.
extern "C" {
#include <wbclient.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "belquind_process.h"
#include "child_process.h"
#include "files.h"
#include "mschap.h"
#include "process_memory.h"
#include "verdict.h"

namespace belquind {

namespace {

constexpr char PASSWORD[] = "Secret-Pass-42";
constexpr double START_SECONDS = 20.0;

std::string lowercase_hex(const uint8_t *bytes, size_t size) {
    std::string hex = ntlm_api::hex_encode(bytes, size);
    for (char &c : hex) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

struct api_row {
    const char *name;
    bool tls;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const api_row &row, std::ostream *out) {
    *out << row.name;
}

class daemon_secrets : public testing::TestWithParam<api_row> {
  protected:
    void TearDown() override {
        stop_daemon(&daemon);
        test_support::stop_child(&api);
        test_support::remove_dir_tree(work);
    }

    // The stand-in on 127.0.0.1, plain or with a certificate for
    // localhost; its port.
    int start_api(bool tls) {
        work = test_support::make_temp_dir("belquind-secrets");
        test_support::write_file(work + "/users", std::string("alice ") + PASSWORD + "\n");
        std::vector<std::string> command = {NTLM_API_PROGRAM, "-a", "127.0.0.1", "-p", "0"};
        if (tls) {
            test_support::run_command({MAKE_TEST_CERTIFICATES_SCRIPT, work + "/pki"}, "", 60);
            command.push_back("--tls-cert=" + work + "/pki/localhost.pem");
            command.push_back("--tls-key=" + work + "/pki/localhost.key");
            // The daemon reads the CA as nobody.
            chmod(work.c_str(), 0755);
            chmod((work + "/pki").c_str(), 0755);
            chmod((work + "/pki/ca.pem").c_str(), 0644);
        }
        command.push_back(work + "/users");
        std::string error;
        if (!test_support::start_child(command, {}, work + "/api.log", &api, &error) ||
            !test_support::wait_for_log_text(api, "listening on", START_SECONDS)) {
            return -1;
        }
        const std::string log = test_support::read_file(work + "/api.log");
        return static_cast<int>(strtol(log.c_str() + log.rfind(':') + 1, nullptr, 10));
    }

    std::string work;
    test_support::child_process api;
    daemon_process daemon;
};

TEST_P(daemon_secrets, nothing_of_a_login_is_left_in_memory) {
    if (geteuid() != 0) {
        return test_support::skip_or_fail("needs root: reads the daemon's memory");
    }
    const api_row &row = GetParam();
    const int port = start_api(row.tls);
    ASSERT_GT(port, 0) << test_support::read_file(work + "/api.log");
    std::vector<std::string> options;
    if (row.tls) {
        options = {"--tls", "--cacert=" + work + "/pki/ca.pem", "--api_host=localhost"};
    }
    std::string error;
    ASSERT_TRUE(start_daemon(port, options, &daemon, &error)) << error;
    setenv("SELFTEST_WINBINDD_SOCKET_DIR", daemon.pipe_dir.c_str(), 1);

    ntlm_api::nt_hash hash{};
    ntlm_api::nt_password_hash(PASSWORD, &hash);
    const ntlm_api::challenge8 challenge = {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x48, 0xaf, 0x16};
    const ntlm_api::nt_response response = ntlm_api::challenge_response(challenge, hash);
    const ntlm_api::nt_hash key = ntlm_api::nt_key(hash);

    wbcContext *context = wbcCtxCreate();
    wbcAuthUserParams params{};
    params.account_name = "alice";
    params.domain_name = "CORP";
    params.level = wbcAuthUserParams::WBC_AUTH_USER_LEVEL_RESPONSE;
    memcpy(params.password.response.challenge, challenge.data(), challenge.size());
    params.password.response.nt_length = response.size();
    params.password.response.nt_data = const_cast<uint8_t *>(response.data());
    wbcAuthUserInfo *info = nullptr;
    ASSERT_EQ(wbcCtxAuthenticateUserEx(context, &params, &info, nullptr), WBC_ERR_SUCCESS);
    EXPECT_EQ(memcmp(info->user_session_key, key.data(), key.size()), 0);
    wbcFreeMemory(info);
    // The next request on the same connection is served by the same thread
    // once it is done with the login, wipes included.
    ASSERT_EQ(wbcCtxPing(context), WBC_ERR_SUCCESS);

    const std::vector<std::string> secrets = {
        lowercase_hex(challenge.data(), challenge.size()),
        lowercase_hex(response.data(), response.size()),
        ntlm_api::hex_encode(key.data(), key.size()),
        std::string(reinterpret_cast<const char *>(challenge.data()), challenge.size()),
        std::string(reinterpret_cast<const char *>(response.data()), response.size()),
        std::string(reinterpret_cast<const char *>(key.data()), key.size()),
    };
    EXPECT_EQ(test_support::texts_in_process_memory(daemon.process.pid, secrets),
              std::vector<std::string>{});
    // The search reads the daemon's memory: its pipes' folder is there.
    EXPECT_FALSE(
        test_support::texts_in_process_memory(daemon.process.pid, {daemon.pipe_dir}).empty());
    wbcCtxFree(context);
}

// The first logins of a fresh daemon, all at once, all go through; over
// HTTPS the sessions' threads do not race to start the TLS library (it
// failed every TLS context of the process, or crashed it, in about one
// start out of three before it was started ahead of them).
TEST_P(daemon_secrets, first_logins_at_once_all_pass) {
    const bool tls = GetParam().tls;
    const int port = start_api(tls);
    ASSERT_GT(port, 0) << test_support::read_file(work + "/api.log");
    std::vector<std::string> options;
    if (tls) {
        options = {"--tls", "--cacert=" + work + "/pki/ca.pem", "--api_host=localhost"};
    }
    ntlm_api::nt_hash hash{};
    ntlm_api::nt_password_hash(PASSWORD, &hash);
    const ntlm_api::challenge8 challenge = {1, 2, 3, 4, 5, 6, 7, 8};
    const ntlm_api::nt_response response = ntlm_api::challenge_response(challenge, hash);
    constexpr int STARTS = 4;
    constexpr int AT_ONCE = 32;
    for (int start = 0; start < STARTS; ++start) {
        std::string error;
        ASSERT_TRUE(start == 0 ? start_daemon(port, options, &daemon, &error)
                               : restart_daemon(port, options, &daemon, &error))
            << error;
        setenv("SELFTEST_WINBINDD_SOCKET_DIR", daemon.pipe_dir.c_str(), 1);
        std::atomic<int> accepted{0};
        std::vector<std::thread> clients;
        clients.reserve(AT_ONCE);
        for (int i = 0; i < AT_ONCE; ++i) {
            clients.emplace_back([&] {
                wbcContext *context = wbcCtxCreate();
                wbcAuthUserParams params{};
                params.account_name = "alice";
                params.level = wbcAuthUserParams::WBC_AUTH_USER_LEVEL_RESPONSE;
                memcpy(params.password.response.challenge, challenge.data(), challenge.size());
                params.password.response.nt_length = response.size();
                params.password.response.nt_data = const_cast<uint8_t *>(response.data());
                wbcAuthUserInfo *info = nullptr;
                if (wbcCtxAuthenticateUserEx(context, &params, &info, nullptr) == WBC_ERR_SUCCESS) {
                    ++accepted;
                }
                wbcFreeMemory(info);
                wbcCtxFree(context);
            });
        }
        for (std::thread &client : clients) {
            client.join();
        }
        EXPECT_EQ(accepted.load(), AT_ONCE) << "start " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(apis, daemon_secrets,
                         testing::Values(api_row{"http", false}, api_row{"https", true}),
                         [](const testing::TestParamInfo<api_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

}  // namespace belquind
