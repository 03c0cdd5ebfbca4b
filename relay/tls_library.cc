// SPDX-License-Identifier: MIT
#include "tls_library.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>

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

void match_ip_addresses_to_ip_entries_only(CURL * /*curl*/) {
    // libcurl's own check on OpenSSL already does: an IP address is compared
    // with the IP entries of the subjectAltName, byte for byte, and with the
    // common name only when the certificate has no DNS or IP entry at all.
}

}  // namespace belquin
