// SPDX-License-Identifier: MIT
// belquin -S against HTTPS stand-ins for the NTLM auth API, with a CA and
// certificates made for the test run: the right CA is accepted, every
// certificate that does not prove the API's identity is refused, and a
// redirect to https is verified the same way.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "datagram_capture.h"
#include "relay_expectations.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "stub_api.h"
#include "tls_api.h"

namespace {

const char AUTH_PATH[] = "/ntlm/auth";
const char FAILURE_COUNTER[] = "ntlm_auth.failures:1|c\n";
const std::string REPLY_BODY = "NT_KEY: 0123456789ABCDEF0123456789ABCDEF";
const std::string REQUEST_BODY = "{\n\t\"username\":\t\"alice\",\n\t\"domain\":\t\"CORP\"\n}";
constexpr int LOCAL5_INFO_PRI = LOG_LOCAL5 | LOG_INFO;

enum class route { direct, redirect_from_http };

struct tls_row {
    const char *name;
    const char *certificate;  // the HTTPS API's, from make-test-certificates; "" for plain HTTP
    route way;
    std::vector<std::string> options;  // {certs} is the certificates' folder
    const char *api_host;
    int exit_status;
    CURLcode curl_error;
    int request_status;
    const char *counter;
    size_t requests_seen;  // by the HTTPS API
    const char *head;      // of the result line; {tls} and {api} are the two APIs' ports
    bool test_ca_in_system_store = false;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const tls_row &row, std::ostream *out) {
    *out << row.name;
}

const std::vector<std::string> PRIVATE_CA = {"-S", "--cacert={certs}/ca.pem"};
const std::vector<std::string> SYSTEM_CAS = {"-S"};
const std::vector<std::string> OTHER_PRIVATE_CA = {"-S", "--cacert={certs}/other-ca.pem"};
const std::vector<std::string> MISSING_CA_FILE = {"-S", "--cacert={certs}/no-such-ca.pem"};
const std::vector<std::string> REDIRECT_CA = {"--cacert={certs}/ca.pem"};
// --cacert, a long option, splits the vector: the separator behind it is
// logged as a pass-through argument.
const char DIRECT_HEAD[] = "https://{host}:{tls} --  --username=alice  --domain=CORP ";
const char SYSTEM_STORE_HEAD[] = "https://{host}:{tls} --username=alice  --domain=CORP ";
const char REDIRECT_HEAD[] = "http://127.0.0.1:{api} --  --username=alice  --domain=CORP ";
constexpr CURLcode NOT_VERIFIED = CURLE_PEER_FAILED_VERIFICATION;

std::vector<tls_row> tls_rows() {
    return {
        {"right_ca", "localhost", route::direct, PRIVATE_CA, "127.0.0.1", 0, CURLE_OK, 0, nullptr,
         1, DIRECT_HEAD},
        {"right_ca_by_host_name", "localhost", route::direct, PRIVATE_CA, "localhost", 0, CURLE_OK,
         0, nullptr, 1, DIRECT_HEAD},
        {"unknown_ca", "unknown-ca", route::direct, PRIVATE_CA, "127.0.0.1", 2, NOT_VERIFIED,
         NOT_VERIFIED, FAILURE_COUNTER, 0, DIRECT_HEAD},
        // Without --cacert the system's CAs decide, and they do not know
        // the test CA.
        {"system_store_lacks_private_ca", "localhost", route::direct, SYSTEM_CAS, "127.0.0.1", 2,
         NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, SYSTEM_STORE_HEAD},
        {"wrong_host_name", "wrong-name", route::direct, PRIVATE_CA, "localhost", 2, NOT_VERIFIED,
         NOT_VERIFIED, FAILURE_COUNTER, 0, DIRECT_HEAD},
        // libcurl's host-name rule, as belquin(1) states it: without any
        // subjectAltName the common name counts, compared as a name; with
        // one, the common name does not count at all.
        {"common_name_only_by_host_name", "cn-only", route::direct, PRIVATE_CA, "localhost", 0,
         CURLE_OK, 0, nullptr, 1, DIRECT_HEAD},
        {"common_name_only_not_for_an_ip_address", "cn-only", route::direct, PRIVATE_CA,
         "127.0.0.1", 2, NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, DIRECT_HEAD},
        {"alt_name_overrules_common_name", "alt-name-over-cn", route::direct, PRIVATE_CA,
         "localhost", 2, NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, DIRECT_HEAD},
        {"expired", "expired", route::direct, PRIVATE_CA, "127.0.0.1", 2, NOT_VERIFIED,
         NOT_VERIFIED, FAILURE_COUNTER, 0, DIRECT_HEAD},
        // A CA file that cannot be read refuses; it never falls back to the
        // system's store.
        {"ca_file_missing", "localhost", route::direct, MISSING_CA_FILE, "127.0.0.1", 2,
         CURLE_SSL_CACERT_BADFILE, CURLE_SSL_CACERT_BADFILE, FAILURE_COUNTER, 0, DIRECT_HEAD, true},
        {"plain_http_server", "", route::direct, PRIVATE_CA, "127.0.0.1", 2,
         CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CONNECT_ERROR, FAILURE_COUNTER, 0, DIRECT_HEAD},
        // With the test CA in the system's store: trusted by default, and
        // not at all beside a private CA.
        {"system_store_by_default", "localhost", route::direct, SYSTEM_CAS, "127.0.0.1", 0,
         CURLE_OK, 0, nullptr, 1, SYSTEM_STORE_HEAD, true},
        {"private_ca_replaces_system_store", "localhost", route::direct, OTHER_PRIVATE_CA,
         "127.0.0.1", 2, NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, DIRECT_HEAD, true},
        // Plain HTTP first, without -S: the https hop is verified all the same.
        {"redirect_to_https_verified", "localhost", route::redirect_from_http, REDIRECT_CA,
         "127.0.0.1", 0, CURLE_OK, 0, nullptr, 1, REDIRECT_HEAD},
        {"redirect_to_https_unknown_ca", "unknown-ca", route::redirect_from_http, REDIRECT_CA,
         "127.0.0.1", 2, NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, REDIRECT_HEAD},
        {"redirect_to_https_wrong_host_name", "wrong-name", route::redirect_from_http, REDIRECT_CA,
         "127.0.0.1", 2, NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, REDIRECT_HEAD},
    };
}

// One CA and its certificates serve every suite here: making them takes a
// few seconds. They go when the test program ends.
std::string certificates;

class certificates_cleanup : public testing::Environment {
  public:
    void TearDown() override {
        if (!certificates.empty()) {
            std::filesystem::remove_all(certificates);
        }
    }
};

[[maybe_unused]] const testing::Environment *const CERTIFICATES_CLEANUP =
    testing::AddGlobalTestEnvironment(new certificates_cleanup);

class tls_fixture : public relay_fixture {
  protected:
    static void SetUpTestSuite() {
        if (!certificates.empty()) {
            return;
        }
        char pattern[] = "/tmp/belquin-tls-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        certificates = pattern;
        ASSERT_EQ(0, run_make_test_certificates(certificates));
    }

    void TearDown() override {
        tls_api_stop(&https_api);
        relay_fixture::TearDown();
    }

    tls_api https_api;
};

class tls_test : public tls_fixture, public testing::WithParamInterface<tls_row> {
  protected:
    std::string expand(std::string text, const std::string &host) const {
        text = replace_all(text, "{certs}", certificates);
        text = replace_all(text, "{tls}", std::to_string(https_api.port));
        text = replace_all(text, "{api}", std::to_string(api.port));
        text = replace_all(text, "{statsd}", statsd.address);
        return replace_all(text, "{host}", host);
    }
};

TEST_P(tls_test, verifies_the_api_certificate) {
    REQUIRE_ROOT();
    const tls_row &row = GetParam();
    std::string cert = row.certificate[0] != '\0' ? certificates + "/" + row.certificate : "";
    ASSERT_TRUE(tls_api_start(&https_api, cert.empty() ? "" : cert + ".pem",
                              cert.empty() ? "" : cert + ".key", REPLY_BODY));
    std::string api_port = std::to_string(https_api.port);
    if (row.way == route::redirect_from_http) {
        stub_reply moved;
        moved.status = 307;
        moved.location = expand("https://localhost:{tls}/ntlm/auth", "");
        api.replies[AUTH_PATH] = moved;
        api_port = std::to_string(api.port);
    }
    std::vector<std::string> arguments = {
        "-l", "-n", "-h", "127.0.0.1", "-p", statsd.address, "-a", row.api_host, "-t", api_port};
    for (const std::string &option : row.options) {
        arguments.push_back(expand(option, ""));
    }
    arguments.insert(arguments.end(), {"--", "--username=alice", "--domain=CORP"});
    run_options options;
    capture_syslog(&options);
    if (row.test_ca_in_system_store) {
        options.system_cas = certificates + "/system-cas";
    }
    run_result run = run_belquin(arguments, options);

    EXPECT_EQ(row.exit_status, run.exit_status);
    EXPECT_EQ(row.exit_status == 0 ? REPLY_BODY + "\n" : "", run.out);
    EXPECT_EQ(curl_failure_text(row.curl_error), run.err);
    std::vector<std::string> bodies = tls_api_bodies(&https_api);
    ASSERT_EQ(row.requests_seen, bodies.size());
    if (!bodies.empty()) {
        EXPECT_EQ(REQUEST_BODY, bodies[0]);
    }
    EXPECT_EQ(row.way == route::redirect_from_http ? 1U : 0U, stub_api_requests(&api).size());
    std::string time;
    expect_result_line(run, received_datagrams(log), LOCAL5_INFO_PRI,
                       expand(row.head, row.api_host), row.request_status, &time);
    expect_statsd(received_datagrams(statsd), time, row.counter);
}

INSTANTIATE_TEST_SUITE_P(certificates, tls_test, testing::ValuesIn(tls_rows()),
                         [](const testing::TestParamInfo<tls_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

enum class hop { plain_http, https_verified, https_wrong_name, https_unknown_ca };

struct redirect_row {
    const char *name;
    int status;  // of the first API's reply
    hop target;
    int exit_status;
    CURLcode error;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const redirect_row &row, std::ostream *out) {
    *out << row.name;
}

std::vector<redirect_row> redirect_rows() {
    constexpr CURLcode REFUSED = CURLE_UNSUPPORTED_PROTOCOL;
    return {
        {"moved_permanently_to_http", 301, hop::plain_http, 2, REFUSED},
        {"found_to_http", 302, hop::plain_http, 2, REFUSED},
        {"see_other_to_http", 303, hop::plain_http, 2, REFUSED},
        {"temporary_redirect_to_http", 307, hop::plain_http, 2, REFUSED},
        {"permanent_redirect_to_http", 308, hop::plain_http, 2, REFUSED},
        {"temporary_redirect_to_verified_https", 307, hop::https_verified, 0, CURLE_OK},
        {"temporary_redirect_to_https_wrong_name", 307, hop::https_wrong_name, 2, NOT_VERIFIED},
        {"temporary_redirect_to_https_unknown_ca", 307, hop::https_unknown_ca, 2, NOT_VERIFIED},
    };
}

class tls_redirect_test : public tls_fixture, public testing::WithParamInterface<redirect_row> {
  protected:
    void TearDown() override {
        tls_api_stop(&second_api);
        tls_fixture::TearDown();
    }

    tls_api second_api;
};

// Under -S the API, or whoever answers in its place, cannot send the login
// to plain HTTP by a redirect: the hop is refused before anything, not even
// a connection, reaches the plain address. A hop to https is followed and
// verified against --cacert as the first one.
TEST_P(tls_redirect_test, never_leaves_verified_https) {
    REQUIRE_ROOT();
    const redirect_row &row = GetParam();
    const std::string second_reply = "NT_KEY: FEDCBA9876543210FEDCBA9876543210";
    api.replies[AUTH_PATH].body = second_reply;
    if (row.target == hop::plain_http) {
        https_api.location = "http://127.0.0.1:" + std::to_string(api.port) + AUTH_PATH;
    } else {
        const char *second_certificate = row.target == hop::https_verified     ? "localhost"
                                         : row.target == hop::https_wrong_name ? "wrong-name"
                                                                               : "unknown-ca";
        std::string cert = certificates + "/" + second_certificate;
        ASSERT_TRUE(tls_api_start(&second_api, cert + ".pem", cert + ".key", second_reply));
        https_api.location = "https://localhost:" + std::to_string(second_api.port) + AUTH_PATH;
    }
    https_api.status = row.status;
    ASSERT_TRUE(tls_api_start(&https_api, certificates + "/localhost.pem",
                              certificates + "/localhost.key", "moved"));
    run_options options;
    capture_syslog(&options);
    run_result run =
        run_belquin({"-l", "-n", "-h", "127.0.0.1", "-p", statsd.address, "-S", "-a", "127.0.0.1",
                     "-t", std::to_string(https_api.port), "--cacert=" + certificates + "/ca.pem",
                     "--", "--username=alice", "--domain=CORP", "--password=Hunter2-pw"},
                    options);

    EXPECT_EQ(row.exit_status, run.exit_status);
    EXPECT_EQ(row.exit_status == 0 ? second_reply + "\n" : "", run.out);
    EXPECT_EQ(curl_failure_text(row.error), run.err);
    const std::string body =
        "{\n\t\"username\":\t\"alice\",\n\t\"domain\":\t\"CORP\",\n"
        "\t\"password\":\t\"Hunter2-pw\"\n}";
    EXPECT_EQ(std::vector<std::string>{body}, tls_api_bodies(&https_api));
    EXPECT_EQ(row.exit_status == 0 ? std::vector<std::string>{body} : std::vector<std::string>{},
              tls_api_bodies(&second_api));
    // A connection would have been accepted within the stand-in's 50 ms
    // poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0, api.connections.load());
    std::string time;
    expect_result_line(run, received_datagrams(log), LOCAL5_INFO_PRI,
                       "https://127.0.0.1:" + std::to_string(https_api.port) +
                           " --  --username=alice  --domain=CORP ",
                       row.exit_status == 0 ? 0 : static_cast<int>(row.error), &time);
    expect_statsd(received_datagrams(statsd), time,
                  row.exit_status == 0 ? nullptr : FAILURE_COUNTER);
}

INSTANTIATE_TEST_SUITE_P(redirects, tls_redirect_test, testing::ValuesIn(redirect_rows()),
                         [](const testing::TestParamInfo<redirect_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
