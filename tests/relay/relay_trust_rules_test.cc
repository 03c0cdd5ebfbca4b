// SPDX-License-Identifier: MIT
// belquin -S holds a server's certificate chain and name to one rule: what
// Debian's OpenSSL accepts of a TLS server (openssl_verdict.h). Each case is
// a chain made for this run (make-trust-rule-certificates) that a server
// presents; belquin meets it with --cacert, with the system's CA store, and
// through a redirect from plain HTTP, and every verdict must be OpenSSL's,
// or a refusal where belquin(1) says belquin is stricter.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "openssl_verdict.h"
#include "relay_fixture.h"
#include "relay_process.h"
#include "stub_api.h"
#include "tls_api.h"

namespace belquin {

namespace {

const std::string REPLY_BODY = "NT_KEY: 0123456789ABCDEF0123456789ABCDEF";

// Where belquin refuses what OpenSSL accepts, as belquin(1) says under
// HOST NAMES: always (libcurl's own name check), or on the OpenSSL linked
// into belquin, which is built without some kinds of keys.
enum class stricter { no, always, on_own_openssl };

#ifdef BELQUIN_SYSTEM_LIBS
constexpr bool ON_OWN_OPENSSL = false;
#else
constexpr bool ON_OWN_OPENSSL = true;
#endif

struct trust_case {
    const char *name;
    const char *folder;  // of make-trust-rule-certificates
    const char *host;    // as given with -a
    long openssl_error;  // OpenSSL's verdict: X509_V_OK, an X509_V_ERR_ code or HANDSHAKE_FAILED
    stricter belquin_stricter = stricter::no;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const trust_case &row, std::ostream *out) {
    *out << row.name;
}

constexpr long OK = X509_V_OK;

// clang-format off
const std::vector<trust_case> TRUST_CASES = {
    {"valid_by_name", "valid", "localhost", OK},
    {"valid_by_ip_address", "valid", "127.0.0.1", OK},
    {"valid_intermediate", "valid_intermediate", "localhost", OK},
    // Digests: MD5 and SHA-1 below the anchor, never the anchor's own.
    {"leaf_signed_md5", "leaf_signed_md5", "localhost", X509_V_ERR_CA_MD_TOO_WEAK},
    {"leaf_signed_sha1", "leaf_signed_sha1", "localhost", X509_V_ERR_CA_MD_TOO_WEAK},
    {"intermediate_signed_sha1", "intermediate_signed_sha1", "localhost", X509_V_ERR_CA_MD_TOO_WEAK},
    {"anchor_self_signed_sha1", "anchor_self_signed_sha1", "localhost", OK},
    // Keys: RSA of 2048 bits or more, EC of 224 or more, the anchor's too.
    {"leaf_rsa_1024", "leaf_rsa_1024", "localhost", X509_V_ERR_EE_KEY_TOO_SMALL},
    {"leaf_rsa_2048", "leaf_rsa_2048", "localhost", OK},
    {"intermediate_rsa_1024", "intermediate_rsa_1024", "localhost", X509_V_ERR_CA_KEY_TOO_SMALL},
    {"intermediate_ec_192", "intermediate_ec_192", "localhost", X509_V_ERR_CA_KEY_TOO_SMALL},
    {"intermediate_binary_curve_key", "intermediate_binary_curve_key", "localhost", OK, stricter::on_own_openssl},
    {"anchor_rsa_1024", "anchor_rsa_1024", "localhost", X509_V_ERR_CA_KEY_TOO_SMALL},
    // Name constraints of every form.
    {"name_constraint_ip_outside", "name_constraint_ip_outside", "127.0.0.1", X509_V_ERR_PERMITTED_VIOLATION},
    {"name_constraint_ip_inside", "name_constraint_ip_inside", "127.0.0.1", OK},
    {"name_constraint_ip_excluded", "name_constraint_ip_excluded", "127.0.0.1", X509_V_ERR_EXCLUDED_VIOLATION},
    {"name_constraint_dns_outside", "name_constraint_dns_outside", "localhost", X509_V_ERR_PERMITTED_VIOLATION},
    {"name_constraint_dns_inside", "name_constraint_dns_inside", "localhost", OK},
    {"name_constraint_dns_excluded", "name_constraint_dns_excluded", "localhost", X509_V_ERR_EXCLUDED_VIOLATION},
    {"name_constraint_dns_by_common_name", "name_constraint_dns_by_common_name", "api.belquin.test", X509_V_ERR_PERMITTED_VIOLATION},
    {"name_constraint_email_outside", "name_constraint_email_outside", "localhost", X509_V_ERR_PERMITTED_VIOLATION},
    {"name_constraint_email_in_subject", "name_constraint_email_in_subject", "localhost", X509_V_ERR_PERMITTED_VIOLATION},
    {"name_constraint_directory_name_outside", "name_constraint_directory_name_outside", "localhost", X509_V_ERR_PERMITTED_VIOLATION},
    {"name_constraint_directory_name_inside", "name_constraint_directory_name_inside", "localhost", OK},
    {"name_constraint_on_anchor", "name_constraint_on_anchor", "127.0.0.1", X509_V_ERR_PERMITTED_VIOLATION},
    // The anchor: basicConstraints, keyUsage, extendedKeyUsage, pathlen.
    {"anchor_ca_false", "anchor_ca_false", "localhost", X509_V_ERR_INVALID_CA},
    {"anchor_without_basic_constraints_or_key_usage", "anchor_without_basic_constraints_or_key_usage", "localhost", X509_V_ERR_INVALID_CA},
    {"anchor_key_cert_sign_without_basic_constraints", "anchor_key_cert_sign_without_basic_constraints", "localhost", OK},
    {"anchor_v1", "anchor_v1", "localhost", OK},
    {"anchor_without_key_cert_sign", "anchor_without_key_cert_sign", "localhost", X509_V_ERR_INVALID_CA},
    {"anchor_extended_key_usage_client_auth", "anchor_extended_key_usage_client_auth", "localhost", X509_V_ERR_INVALID_PURPOSE},
    {"anchor_pathlen_0_direct", "anchor_pathlen_0_direct", "localhost", OK},
    {"anchor_pathlen_0_then_sub_ca", "anchor_pathlen_0_then_sub_ca", "localhost", X509_V_ERR_PATH_LENGTH_EXCEEDED},
    // Intermediates.
    {"intermediate_ca_false", "intermediate_ca_false", "localhost", X509_V_ERR_INVALID_CA},
    {"intermediate_without_basic_constraints", "intermediate_without_basic_constraints", "localhost", X509_V_ERR_INVALID_CA},
    {"intermediate_without_key_cert_sign", "intermediate_without_key_cert_sign", "localhost", X509_V_ERR_INVALID_CA},
    {"intermediate_v1", "intermediate_v1", "localhost", X509_V_ERR_INVALID_CA},
    {"intermediate_extended_key_usage_client_auth", "intermediate_extended_key_usage_client_auth", "localhost", X509_V_ERR_INVALID_PURPOSE},
    {"intermediate_pathlen_0_then_sub_ca", "intermediate_pathlen_0_then_sub_ca", "localhost", X509_V_ERR_PATH_LENGTH_EXCEEDED},
    // The leaf's usages (keyAgreement is one for a TLS server, as for
    // static ECDH), and an extension nobody knows.
    {"leaf_key_usage_crl_sign_only", "leaf_key_usage_crl_sign_only", "localhost", X509_V_ERR_INVALID_PURPOSE},
    {"leaf_key_usage_key_agreement_only", "leaf_key_usage_key_agreement_only", "localhost", OK},
    {"leaf_extended_key_usage_client_auth", "leaf_extended_key_usage_client_auth", "localhost", X509_V_ERR_INVALID_PURPOSE},
    {"leaf_extended_key_usage_code_signing", "leaf_extended_key_usage_code_signing", "localhost", X509_V_ERR_INVALID_PURPOSE},
    {"leaf_extended_key_usage_any", "leaf_extended_key_usage_any", "localhost", X509_V_ERR_INVALID_PURPOSE},
    {"leaf_without_key_usages", "leaf_without_key_usages", "localhost", OK},
    {"leaf_unknown_critical_extension", "leaf_unknown_critical_extension", "localhost", X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION},
    // Validity.
    {"leaf_expired", "leaf_expired", "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
    {"leaf_not_yet_valid", "leaf_not_yet_valid", "localhost", X509_V_ERR_CERT_NOT_YET_VALID},
    {"intermediate_expired", "intermediate_expired", "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
    {"intermediate_not_yet_valid", "intermediate_not_yet_valid", "localhost", X509_V_ERR_CERT_NOT_YET_VALID},
    // Chains that reach no trusted anchor.
    {"self_signed_leaf", "self_signed_leaf", "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    {"missing_intermediate", "missing_intermediate", "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    {"untrusted_root", "untrusted_root", "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    {"same_name_root_other_key", "same_name_root_other_key", "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    {"chain_of_333_kb", "chain_of_333_kb", "localhost", HANDSHAKE_FAILED},
    // Names: RFC 6125, IP addresses by IP entries alone.
    {"wrong_name", "wrong_name", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
    {"dns_name", "dns_name", "localhost", OK},
    {"dns_name_in_any_case", "dns_name", "LocalHost", OK},
    {"dns_name_with_trailing_dot", "dns_name", "localhost.", X509_V_ERR_HOSTNAME_MISMATCH},
    {"nul_in_name", "nul_in_name", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
    {"ip_address_not_by_dns_entry", "ip_as_dns_name", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"ip_address_not_by_wildcard", "ip_by_wildcard", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"ip_address_not_by_common_name", "ip_in_common_name_only", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"ipv6_address_by_ip_entry", "ipv6", "[::1]", OK},
    {"ipv6_address_not_by_ipv4_entry", "ipv4_only", "[::1]", X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"common_name_only", "common_name_only", "localhost", OK},
    {"common_name_only_not_for_ip_address", "common_name_only", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"common_name_wildcard_only", "common_name_wildcard_only", "api.belquin.test", OK},
    {"alt_name_overrules_common_name", "alt_name_overrules_common_name", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
    {"common_name_beside_ip_entry", "common_name_beside_ip_entry", "localhost", OK, stricter::always},
    {"wildcard_first_label", "wildcard", "api.belquin.test", OK},
    {"wildcard_in_any_case", "wildcard", "API.Belquin.TEST", OK},
    {"wildcard_for_idn_label", "wildcard", "xn--bcher-kva.belquin.test", OK},
    {"wildcard_not_two_labels", "wildcard", "a.b.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_not_the_parent", "wildcard", "belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_alone", "wildcard_alone", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_twice", "wildcard_twice", "a.b.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_glued_to_parent", "wildcard_glued_to_parent", "belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_in_a_label_start", "wildcard_in_a_label_start", "foo.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_inside_a_label_two_letters", "wildcard_inside_a_label", "fxxo.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_inside_a_label_no_letter", "wildcard_inside_a_label", "fo.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_inside_a_label_literal", "wildcard_inside_a_label", "foo.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_in_idn_label", "wildcard_in_idn_label", "xn--abc.belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
    {"wildcard_below_top_level", "wildcard_below_top_level", "belquin.test", X509_V_ERR_HOSTNAME_MISMATCH},
};
// clang-format on

// How belquin meets the server: -S trusting the case's anchor file, -S
// trusting the system's store (the anchor alone, hashed), or a plain-HTTP
// API that redirects to the server, with the system's store.
enum class route { private_ca, system_store, redirect_from_http };

struct route_run {
    route way;
    const char *name;
};

const route_run ROUTES[] = {
    {route::private_ca, "-S --cacert"},
    {route::system_store, "-S with the system store"},
    {route::redirect_from_http, "a redirect from http"},
};

// The certificates serve every case; making them takes a few seconds. They
// go when the test program ends.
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

bool is_ipv6(const std::string &host) {
    return host.front() == '[';
}

class trust_rules : public relay_fixture, public testing::WithParamInterface<trust_case> {
  protected:
    static void SetUpTestSuite() {
        if (!certificates.empty()) {
            return;
        }
        char pattern[] = "/tmp/belquin-trust-rules.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        certificates = pattern;
        test_support::command_result made =
            test_support::run_command({MAKE_TRUST_RULE_CERTIFICATES_SCRIPT, certificates}, "", 120);
        ASSERT_TRUE(made.finished && made.exit_status == 0) << made.output;
    }

    void TearDown() override {
        tls_api_stop(&https_api);
        relay_fixture::TearDown();
    }

    // Whether belquin's run went through to the API.
    bool belquin_accepts(route way, const std::string &folder, const std::string &host) {
        std::string port = std::to_string(https_api.port);
        std::vector<std::string> arguments = {"-s", "-a", host, "-t", port, "-S"};
        run_options options;
        options.hosts_file = certificates + "/hosts";
        if (way == route::private_ca) {
            arguments.push_back("--cacert=" + folder + "/anchor.pem");
        } else {
            options.system_cas = folder + "/system-cas";
        }
        if (way == route::redirect_from_http) {
            stub_reply moved;
            moved.status = 307;
            moved.location = "https://" + host + ":" + port + "/ntlm/auth";
            api.replies["/ntlm/auth"] = moved;
            arguments = {"-s", "-a", "127.0.0.1", "-t", std::to_string(api.port)};
        }
        arguments.insert(arguments.end(), {"--", "--username=alice", "--domain=CORP"});
        size_t bodies_before = tls_api_bodies(&https_api).size();
        run_result run = run_belquin(arguments, options);
        bool reached = tls_api_bodies(&https_api).size() > bodies_before;
        if (run.exit_status == 0) {
            EXPECT_EQ(REPLY_BODY + "\n", run.out);
            EXPECT_TRUE(reached) << "accepted, but the API saw no request";
            return true;
        }
        // A refusal is a failed exchange: nothing of the login reached the
        // server.
        EXPECT_EQ(2, run.exit_status) << run.err;
        EXPECT_EQ(0U, run.err.rfind("exec curl failed: ", 0)) << run.err;
        EXPECT_FALSE(reached) << "refused, but the API saw the request";
        return false;
    }

    tls_api https_api;
};

TEST_P(trust_rules, agrees_with_openssl) {
    REQUIRE_ROOT();
    const trust_case &row = GetParam();
    ASSERT_EQ(2, openssl_client_security_level())
        << "the reference is Debian's OpenSSL at its default security level";
    std::string folder = certificates + "/" + row.folder;
    std::string host = row.host;
    std::string address = is_ipv6(host) ? "::1" : "127.0.0.1";
    ASSERT_TRUE(tls_api_start_any_chain(&https_api, folder + "/chain.pem", folder + "/key.pem",
                                        REPLY_BODY, address));
    for (const route_run &way : ROUTES) {
        SCOPED_TRACE(std::string(row.name) + ", " + way.name);
        bool folder_trust = way.way != route::private_ca;
        openssl_verdict reference = openssl_verdict_on(
            address, https_api.port, host, folder + (folder_trust ? "/system-cas" : "/anchor.pem"),
            folder_trust);
        // The case must be the one it is named for.
        EXPECT_EQ(row.openssl_error, reference.error) << "OpenSSL: " << reference.reason;
        bool openssl_accepts = reference.error == X509_V_OK;
        bool accepted = belquin_accepts(way.way, folder, host);
        if (row.belquin_stricter == stricter::always ||
            (row.belquin_stricter == stricter::on_own_openssl && ON_OWN_OPENSSL)) {
            EXPECT_FALSE(accepted) << "belquin accepted; it is to refuse where OpenSSL accepts";
        } else {
            EXPECT_EQ(openssl_accepts, accepted)
                << "OpenSSL " << (openssl_accepts ? "accepts" : "refuses: " + reference.reason);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, trust_rules, testing::ValuesIn(TRUST_CASES),
                         [](const testing::TestParamInfo<trust_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

}  // namespace belquin
