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

#include "datagram_listener.h"
#include "relay_expectations.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "stub_api.h"
#include "tls_api.h"

namespace belquin {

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
    bool test_ca_in_system_store = false;  // hashed in it; the other CA only in its bundle file
    tls_versions server_versions = {};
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
const std::vector<std::string> REDIRECT_SYSTEM_CAS = {};
// --cacert, a long option, splits the vector: the separator behind it is
// logged as a pass-through argument.
const char DIRECT_HEAD[] = "https://{host}:{tls} --  --username=alice  --domain=CORP ";
const char SYSTEM_STORE_HEAD[] = "https://{host}:{tls} --username=alice  --domain=CORP ";
const char REDIRECT_HEAD[] = "http://127.0.0.1:{api} --  --username=alice  --domain=CORP ";
const char REDIRECT_SYSTEM_STORE_HEAD[] = "http://127.0.0.1:{api} --username=alice  --domain=CORP ";
constexpr CURLcode NOT_VERIFIED = CURLE_PEER_FAILED_VERIFICATION;
#ifdef BELQUIN_TLS_WOLFSSL
// libcurl on wolfSSL reports an issuer that no trusted CA vouches for as a
// CA file problem, and an expired certificate as a failed handshake; so is
// an IP address refused by belquin's own check of the IP entries.
constexpr CURLcode UNKNOWN_ISSUER = CURLE_SSL_CACERT_BADFILE;
constexpr CURLcode EXPIRED = CURLE_SSL_CONNECT_ERROR;
constexpr CURLcode IP_ADDRESS_NOT_LISTED = CURLE_SSL_CONNECT_ERROR;
constexpr bool ON_WOLFSSL = true;
#else
constexpr CURLcode UNKNOWN_ISSUER = NOT_VERIFIED;
constexpr CURLcode EXPIRED = NOT_VERIFIED;
constexpr CURLcode IP_ADDRESS_NOT_LISTED = NOT_VERIFIED;
constexpr bool ON_WOLFSSL = false;
#endif
const tls_versions TLS_1_3_ONLY = {TLS1_3_VERSION, TLS1_3_VERSION};
const tls_versions TLS_1_1_ONLY = {TLS1_1_VERSION, TLS1_1_VERSION};

// A certificate accepted for the host (the run succeeds), or refused with
// the error given.
tls_row name_row(const char *name, const char *certificate, const char *api_host, CURLcode error) {
    if (error == CURLE_OK) {
        return {name,     certificate, route::direct, PRIVATE_CA, api_host,   0,
                CURLE_OK, 0,           nullptr,       1,          DIRECT_HEAD};
    }
    return {name,  certificate, route::direct,   PRIVATE_CA, api_host,   2,
            error, error,       FAILURE_COUNTER, 0,          DIRECT_HEAD};
}

// Host names as belquin(1) states them under HOST NAMES. An IP address is
// held to the certificate's IP entries alone, never to a common name or DNS
// entry that reads like it (on OpenSSL by the name set on the chain check,
// on wolfSSL by belquin's own check: wolfSSL alone compares it as text with
// every name, wildcards included). On OpenSSL a * counts only as the whole
// first label of a name of three labels or more; wolfSSL takes it for any
// part of one label. relay_trust_rules_test.cc holds these and every other
// rule of the chain to OpenSSL's own verdict.
std::vector<tls_row> host_name_rows() {
    const CURLcode accepted_on_wolfssl_only = ON_WOLFSSL ? CURLE_OK : NOT_VERIFIED;
    return {
        name_row("ip_address_not_by_dns_entry", "ip-as-dns-name", "127.0.0.1",
                 IP_ADDRESS_NOT_LISTED),
        name_row("ip_address_not_by_wildcard", "ip-by-wildcard", "127.0.0.1",
                 IP_ADDRESS_NOT_LISTED),
        name_row("ip_address_not_by_common_name", "ip-in-cn-only", "127.0.0.1",
                 IP_ADDRESS_NOT_LISTED),
        name_row("wildcard_first_label", "wildcard", "api.belquin.test", CURLE_OK),
        name_row("wildcard_in_any_case", "wildcard", "API.Belquin.TEST", CURLE_OK),
        name_row("wildcard_not_two_labels", "wildcard", "a.b.belquin.test", NOT_VERIFIED),
        name_row("wildcard_not_the_parent", "wildcard", "belquin.test", NOT_VERIFIED),
        name_row("wildcard_inside_a_label", "wildcard-in-label", "foo.belquin.test",
                 accepted_on_wolfssl_only),
        name_row("wildcard_inside_a_label_must_fit", "wildcard-in-label", "api.belquin.test",
                 NOT_VERIFIED),
        name_row("wildcard_below_a_top_level_name", "wildcard-top", "belquin.test",
                 accepted_on_wolfssl_only),
        name_row("wildcard_common_name_only", "wildcard-cn-only", "api.belquin.test", CURLE_OK),
    };
}

std::vector<tls_row> tls_rows() {
    std::vector<tls_row> rows = {
        {"right_ca", "localhost", route::direct, PRIVATE_CA, "127.0.0.1", 0, CURLE_OK, 0, nullptr,
         1, DIRECT_HEAD},
        {"right_ca_by_host_name", "localhost", route::direct, PRIVATE_CA, "localhost", 0, CURLE_OK,
         0, nullptr, 1, DIRECT_HEAD},
        {"unknown_ca", "unknown-ca", route::direct, PRIVATE_CA, "127.0.0.1", 2, UNKNOWN_ISSUER,
         UNKNOWN_ISSUER, FAILURE_COUNTER, 0, DIRECT_HEAD},
        // Without --cacert the system's CAs decide, and they do not know
        // the test CA.
        {"system_store_lacks_private_ca", "localhost", route::direct, SYSTEM_CAS, "127.0.0.1", 2,
         UNKNOWN_ISSUER, UNKNOWN_ISSUER, FAILURE_COUNTER, 0, SYSTEM_STORE_HEAD},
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
        {"expired", "expired", route::direct, PRIVATE_CA, "127.0.0.1", 2, EXPIRED, EXPIRED,
         FAILURE_COUNTER, 0, DIRECT_HEAD},
        // A CA file that cannot be read refuses; it never falls back to the
        // system's store.
        {"ca_file_missing", "localhost", route::direct, MISSING_CA_FILE, "127.0.0.1", 2,
         CURLE_SSL_CACERT_BADFILE, CURLE_SSL_CACERT_BADFILE, FAILURE_COUNTER, 0, DIRECT_HEAD, true},
        {"plain_http_server", "", route::direct, PRIVATE_CA, "127.0.0.1", 2,
         CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CONNECT_ERROR, FAILURE_COUNTER, 0, DIRECT_HEAD},
        // With the test CA in the system's store, under its hashed name:
        // trusted by default, and not at all beside a private CA. The other
        // CA, only in the store's bundle file, is not trusted: the folder is
        // the store, and the bundle is never read.
        {"system_store_by_default", "localhost", route::direct, SYSTEM_CAS, "127.0.0.1", 0,
         CURLE_OK, 0, nullptr, 1, SYSTEM_STORE_HEAD, true},
        {"system_store_bundle_file_unread", "unknown-ca", route::direct, SYSTEM_CAS, "127.0.0.1", 2,
         UNKNOWN_ISSUER, UNKNOWN_ISSUER, FAILURE_COUNTER, 0, SYSTEM_STORE_HEAD, true},
        {"private_ca_replaces_system_store", "localhost", route::direct, OTHER_PRIVATE_CA,
         "127.0.0.1", 2, UNKNOWN_ISSUER, UNKNOWN_ISSUER, FAILURE_COUNTER, 0, DIRECT_HEAD, true},
        // TLS 1.2 or newer: 1.3 alone is spoken, 1.1 refused.
        {"tls_1_3_only_server", "localhost", route::direct, PRIVATE_CA, "127.0.0.1", 0, CURLE_OK, 0,
         nullptr, 1, DIRECT_HEAD, false, TLS_1_3_ONLY},
        {"tls_1_1_only_server", "localhost", route::direct, PRIVATE_CA, "127.0.0.1", 2,
         CURLE_SSL_CONNECT_ERROR, CURLE_SSL_CONNECT_ERROR, FAILURE_COUNTER, 0, DIRECT_HEAD, false,
         TLS_1_1_ONLY},
        // Plain HTTP first, without -S: the https hop is verified all the same.
        {"redirect_to_https_verified", "localhost", route::redirect_from_http, REDIRECT_CA,
         "127.0.0.1", 0, CURLE_OK, 0, nullptr, 1, REDIRECT_HEAD},
        {"redirect_to_https_unknown_ca", "unknown-ca", route::redirect_from_http, REDIRECT_CA,
         "127.0.0.1", 2, UNKNOWN_ISSUER, UNKNOWN_ISSUER, FAILURE_COUNTER, 0, REDIRECT_HEAD},
        {"redirect_to_https_wrong_host_name", "wrong-name", route::redirect_from_http, REDIRECT_CA,
         "127.0.0.1", 2, NOT_VERIFIED, NOT_VERIFIED, FAILURE_COUNTER, 0, REDIRECT_HEAD},
        // The TLS library starts at the redirect, with the system's store.
        {"redirect_to_https_system_store", "localhost", route::redirect_from_http,
         REDIRECT_SYSTEM_CAS, "127.0.0.1", 0, CURLE_OK, 0, nullptr, 1, REDIRECT_SYSTEM_STORE_HEAD,
         true},
        {"redirect_to_https_system_store_unknown_ca", "unknown-ca", route::redirect_from_http,
         REDIRECT_SYSTEM_CAS, "127.0.0.1", 2, UNKNOWN_ISSUER, UNKNOWN_ISSUER, FAILURE_COUNTER, 0,
         REDIRECT_SYSTEM_STORE_HEAD, true},
    };
    std::vector<tls_row> names = host_name_rows();
    rows.insert(rows.end(), names.begin(), names.end());
    return rows;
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

class tls : public tls_fixture, public testing::WithParamInterface<tls_row> {
  protected:
    std::string expand(std::string text, const std::string &host) const {
        text = replace_all(text, "{certs}", certificates);
        text = replace_all(text, "{tls}", std::to_string(https_api.port));
        text = replace_all(text, "{api}", std::to_string(api.port));
        text = replace_all(text, "{statsd}", std::to_string(statsd.port));
        return replace_all(text, "{host}", host);
    }
};

TEST_P(tls, verifies_the_api_certificate) {
    REQUIRE_ROOT();
    const tls_row &row = GetParam();
    std::string cert = row.certificate[0] != '\0' ? certificates + "/" + row.certificate : "";
    ASSERT_TRUE(tls_api_start(&https_api, cert.empty() ? "" : cert + ".pem",
                              cert.empty() ? "" : cert + ".key", REPLY_BODY, row.server_versions));
    std::string api_port = std::to_string(https_api.port);
    if (row.way == route::redirect_from_http) {
        stub_reply moved;
        moved.status = 307;
        moved.location = expand("https://localhost:{tls}/ntlm/auth", "");
        api.replies[AUTH_PATH] = moved;
        api_port = std::to_string(api.port);
    }
    std::vector<std::string> arguments = {
        "-l", "-n",         "-h", "127.0.0.1", "-p", std::to_string(statsd.port),
        "-a", row.api_host, "-t", api_port};
    for (const std::string &option : row.options) {
        arguments.push_back(expand(option, ""));
    }
    arguments.insert(arguments.end(), {"--", "--username=alice", "--domain=CORP"});
    run_options options;
    capture_syslog(&options);
    if (row.test_ca_in_system_store) {
        options.system_cas = certificates + "/system-cas";
    }
    // The host names of the certificates, all on 127.0.0.1.
    options.hosts_file = certificates + "/hosts";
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
    expect_result_line(run, test_support::queued_datagrams(log), LOCAL5_INFO_PRI,
                       expand(row.head, row.api_host), row.request_status, &time);
    expect_statsd(test_support::queued_datagrams(statsd), time, row.counter);
}

INSTANTIATE_TEST_SUITE_P(certificates, tls, testing::ValuesIn(tls_rows()),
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
        {"temporary_redirect_to_https_unknown_ca", 307, hop::https_unknown_ca, 2, UNKNOWN_ISSUER},
    };
}

class tls_redirect : public tls_fixture, public testing::WithParamInterface<redirect_row> {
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
TEST_P(tls_redirect, never_leaves_verified_https) {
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
    run_result run = run_belquin(
        {"-l", "-n", "-h", "127.0.0.1", "-p", std::to_string(statsd.port), "-S", "-a", "127.0.0.1",
         "-t", std::to_string(https_api.port), "--cacert=" + certificates + "/ca.pem", "--",
         "--username=alice", "--domain=CORP", "--password=Hunter2-pw"},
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
    expect_result_line(run, test_support::queued_datagrams(log), LOCAL5_INFO_PRI,
                       "https://127.0.0.1:" + std::to_string(https_api.port) +
                           " --  --username=alice  --domain=CORP ",
                       row.exit_status == 0 ? 0 : static_cast<int>(row.error), &time);
    expect_statsd(test_support::queued_datagrams(statsd), time,
                  row.exit_status == 0 ? nullptr : FAILURE_COUNTER);
}

INSTANTIATE_TEST_SUITE_P(redirects, tls_redirect, testing::ValuesIn(redirect_rows()),
                         [](const testing::TestParamInfo<redirect_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

}  // namespace belquin
