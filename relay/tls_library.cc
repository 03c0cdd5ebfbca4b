// SPDX-License-Identifier: MIT
#include "tls_library.h"

#include <cstdint>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

void start_tls_library_lean() {
    // Each of these parts of OpenSSL's start-up runs once per process: once
    // skipped here, libcurl's own call (which asks for the configuration
    // file) finds them done. The legacy cipher and digest name tables stay:
    // verifying a certificate on a redirect to https needs them. Without the
    // error strings, OpenSSL's own error texts come out as numbers; belquin
    // reports libcurl's texts (curl_easy_strerror) only.
    constexpr uint64_t lean = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                              OPENSSL_INIT_NO_LOAD_SSL_STRINGS;
    OPENSSL_init_ssl(lean, nullptr);
}
