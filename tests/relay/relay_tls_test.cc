// belquin -S against HTTPS stand-ins for the NTLM auth API, with a CA and
// certificates made for the test run: the right CA is accepted, every
// certificate that does not prove the API's identity is refused, and a
// redirect to https is verified the same way.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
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
// CA file problem, and an expired certificate as a failed handshake.
constexpr CURLcode UNKNOWN_ISSUER = CURLE_SSL_CACERT_BADFILE;
constexpr CURLcode EXPIRED = CURLE_SSL_CONNECT_ERROR;
#else
constexpr CURLcode UNKNOWN_ISSUER = NOT_VERIFIED;
constexpr CURLcode EXPIRED = NOT_VERIFIED;
#endif
const tls_versions TLS_1_3_ONLY = {TLS1_3_VERSION, TLS1_3_VERSION};
const tls_versions TLS_1_1_ONLY = {TLS1_1_VERSION, TLS1_1_VERSION};

std::vector<tls_row> tls_rows() {
    return {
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
}

// Returns the script's exit status, or -1.
int run_make_test_certificates(std::string folder) {
    std::string script = MAKE_TEST_CERTIFICATES_SCRIPT;
    char *argv[] = {script.data(), folder.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

class tls_test : public relay_fixture, public testing::WithParamInterface<tls_row> {
  protected:
    // One CA and its certificates serve the whole suite: making them takes
    // a few seconds.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/belquin-tls-test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        certificates = pattern;
        ASSERT_EQ(0, run_make_test_certificates(certificates));
    }

    static void TearDownTestSuite() {
        std::filesystem::remove_all(certificates);
    }

    void TearDown() override {
        tls_api_stop(&https_api);
        relay_fixture::TearDown();
    }

    std::string expand(std::string text, const std::string &host) const {
        text = replace_all(text, "{certs}", certificates);
        text = replace_all(text, "{tls}", std::to_string(https_api.port));
        text = replace_all(text, "{api}", std::to_string(api.port));
        text = replace_all(text, "{statsd}", statsd.address);
        return replace_all(text, "{host}", host);
    }

    static std::string certificates;
    tls_api https_api;
};

std::string tls_test::certificates;

TEST_P(tls_test, verifies_the_api_certificate) {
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

}  // namespace
