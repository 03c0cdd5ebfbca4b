// SPDX-License-Identifier: MIT
#include "server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace ntlm_api {

namespace {

// Drives the HTTP server over loopback with libcurl, so a request passes through cpp-httplib, the
// installed route and the decision logic before its status and body are checked. Each fixture test
// calls start() first, which loads the table, installs the route, binds a free port and starts the
// listening thread. post() then sends one request and waits for its end, and TearDown() stops the
// server and joins the thread. The last test calls make_server alone, with no listener.
constexpr char TABLE[] = "User clientPass\n";
constexpr char GOOD_BODY[] =
    "{\"username\":\"User\",\"request-nt-key\":true,\"challenge\":\"D02E4386BCE91226\","
    "\"nt-response\":\"82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF\"}";

struct http_result {
    CURLcode code;
    long status;
    std::string body;
};

size_t collect(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

http_result post(int port, const char *body, long timeout_ms) {
    // This is what the caller gets when no handle can be made; status also stays 0 when a transfer
    // ends without a response.
    http_result result{CURLE_FAILED_INIT, 0, {}};
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        return result;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ntlm/auth";
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying, so body must live until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

// The real server on a free loopback port, listening on its own thread.
class live_server : public testing::Test {
  protected:
    void start(unsigned delay_ms) {
        FILE *file = fmemopen(const_cast<char *>(TABLE), strlen(TABLE), "r");
        std::string error;
        ASSERT_TRUE(read_user_table(file, &users, &error)) << error;
        fclose(file);
        settings = {&users, delay_ms};
        install_routes(&server, &settings);
        port = bind_server(&server, "127.0.0.1", 0);
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs.
        while (!server.is_running()) {
            std::this_thread::yield();
        }
    }

    void TearDown() override {
        // An ASSERT in start() can return before the thread exists, and then there is nothing to
        // stop or join.
        if (listener.joinable()) {
            server.stop();
            listener.join();
        }
    }

    // Members are destroyed in reverse order, so the server goes before the settings and the table
    // its route points to.
    user_table users;
    server_settings settings{};
    httplib::Server server;
    std::thread listener;
    int port = 0;
};

TEST_F(live_server, answers_the_relay_request_over_http) {
    start(0);
    http_result accepted = post(port, GOOD_BODY, 5000);
    ASSERT_EQ(accepted.code, CURLE_OK);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "NT_KEY: 41C00C584BD2D91C4017A2A12FA59F3F");

    http_result refused = post(port, "{\"username\":\"User\",\"password\":\"nope\"}", 5000);
    ASSERT_EQ(refused.code, CURLE_OK);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "Logon failure (0xc000006d)");

    http_result malformed = post(port, "[]", 5000);
    ASSERT_EQ(malformed.code, CURLE_OK);
    EXPECT_EQ(malformed.status, 400);
}

TEST_F(live_server, refuses_a_port_already_in_use) {
    start(0);
    httplib::Server second;
    EXPECT_EQ(bind_server(&second, "127.0.0.1", port), -1);
}

TEST_F(live_server, delay_outlasts_a_short_client_timeout) {
    // The route sleeps 1000 ms before it fills in the response, so a client that gives up after
    // 200 ms has received no body.
    start(1000);
    http_result late = post(port, GOOD_BODY, 200);
    EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(late.body.empty());
}

TEST(make_server, plain_without_files_none_with_unusable_ones) {
    EXPECT_NE(nullptr, make_server(nullptr, nullptr));
    EXPECT_EQ(nullptr, make_server("/nonexistent/cert.pem", "/nonexistent/key.pem"));
}

}  // namespace

}  // namespace ntlm_api
