// SPDX-License-Identifier: MIT
#include "tls_library.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdlib>

#include "tls_host.h"
#include "wiping_allocator.h"

namespace belquin {

namespace {

// OpenSSL's allocator hooks carry the caller's file and line.
void *openssl_malloc(size_t size, const char * /*file*/, int /*line*/) {
    return malloc(size);
}

void *openssl_realloc(void *block, size_t size, const char * /*file*/, int /*line*/) {
    return wiping_realloc(block, size);
}

void openssl_free(void *block, const char * /*file*/, int /*line*/) {
    wiping_free(block);
}

// Debian's OpenSSL 3 is built with level 2 as its default (RSA and DH keys
// of 2048 bits or more, EC keys of 224 or more, no MD5 or SHA-1 signature
// in the chain); OpenSSL's own default is 1, and openssl.cnf may set any.
// Set here, the rule holds with any OpenSSL belquin is linked with.
constexpr int SECURITY_LEVEL = 2;

// OpenSSL's own list of key exchange groups, X25519 first: its key share
// costs a tenth of a P-384 one, for which OpenSSL 3.0 has no fast code. An
// openssl.cnf may put P-384 first (some machines' do); the handshake's
// strength does not depend on it (every group here is above level 2).
constexpr char KEY_EXCHANGE_GROUPS[] = "X25519:P-256:X448:P-521:P-384";

// libcurl's CURLOPT_SSL_CTX_FUNCTION: runs on each new TLS context, before
// the connection's SSL object is made from it, so the handshake's own chain
// check holds the name too. OpenSSL's chain check already follows the rest
// of the rule (purpose "ssl_server" for every certificate, the anchor's
// basicConstraints, pathlen and keyUsage, name constraints).
CURLcode hold_context_to_trust_rules(CURL *curl, void *ssl_ctx, void * /*data*/) {
    auto *context = static_cast<SSL_CTX *>(ssl_ctx);
    // A stricter setting keeps its level.
    if (SSL_CTX_get_security_level(context) < SECURITY_LEVEL) {
        SSL_CTX_set_security_level(context, SECURITY_LEVEL);
    }
    tls_host host{};
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    if (SSL_CTX_set1_groups_list(context, KEY_EXCHANGE_GROUPS) != 1 ||
        !current_tls_host(curl, &host) ||
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER) != 1) {
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    // libcurl alone would compare an IP address with the common name of a
    // certificate without subjectAltName, and take "f*.example.net".
    bool set = false;
    if (host.address_length != 0) {
        set = X509_VERIFY_PARAM_set1_ip(param, host.address, host.address_length) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = X509_VERIFY_PARAM_set1_host(param, host.name, 0) == 1;
    }
    return set ? CURLE_OK : CURLE_PEER_FAILED_VERIFICATION;
}

}  // namespace

bool wipe_what_tls_library_frees() {
    return CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1;
}

void start_tls_library_lean() {
#ifndef BELQUIN_CURL_STARTS_TLS_AT_FIRST_USE
    // Each of these parts of OpenSSL's start-up runs once per process: once
    // skipped here, libcurl's own call (which asks for the configuration
    // file) finds them done. The legacy cipher and digest name tables stay:
    // verifying a certificate on a redirect to https needs them. Without the
    // error strings, OpenSSL's own error texts come out as numbers; belquin
    // reports libcurl's texts (curl_easy_strerror) only.
    constexpr uint64_t LEAN = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                              OPENSSL_INIT_NO_LOAD_SSL_STRINGS;
    OPENSSL_init_ssl(LEAN, nullptr);
#endif
}

long tls_version_at_least_1_2() {
    return CURL_SSLVERSION_TLSv1_2;
}

void trust_system_ca_folder(CURL *curl) {
    // OpenSSL looks a CA up in the folder by its name's hash when it needs
    // it. The bundle file that libcurl may know as its default is left out:
    // OpenSSL would parse all of its CAs first.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, SYSTEM_CA_FOLDER);
}

void check_certificates_by_trust_rules(CURL *curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, hold_context_to_trust_rules);
}

}  // namespace belquin
