#include <wolfssl/options.h>

#include <wolfssl/ssl.h>

#include "tls_library.h"

// libcurl 7.88 on wolfSSL takes CURL_SSLVERSION_TLSv1_2 for "TLS 1.2 only"
// and never offers TLS 1.3 with it; only its default version negotiates.
// That default is the oldest version wolfSSL was built with: 1.2 without
// the old versions.
#ifndef NO_OLD_TLS
#error "wolfSSL must be built without TLS 1.0 and 1.1 (--disable-oldtls)"
#endif

// The lookup of a CA by the hash of its name in a folder.
#if !defined(OPENSSL_ALL) || !defined(WOLFSSL_CERT_GEN) || \
    !(defined(WOLFSSL_CERT_REQ) || defined(WOLFSSL_CERT_EXT)) || defined(NO_WOLFSSL_DIR)
#error "wolfSSL must be built with --enable-opensslall --enable-certgen --enable-certext"
#endif

namespace {

// libcurl's CURLOPT_SSL_CTX_FUNCTION: runs on each new TLS context, before
// the handshake.
CURLcode add_system_ca_folder(CURL * /*curl*/, void *ssl_ctx, void * /*user*/) {
    WOLFSSL_X509_STORE *store = wolfSSL_CTX_get_cert_store(static_cast<WOLFSSL_CTX *>(ssl_ctx));
    WOLFSSL_X509_LOOKUP *lookup =
        store != nullptr ? wolfSSL_X509_STORE_add_lookup(store, wolfSSL_X509_LOOKUP_hash_dir())
                         : nullptr;
    if (lookup == nullptr || wolfSSL_X509_LOOKUP_add_dir(lookup, SYSTEM_CA_FOLDER,
                                                         WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

void start_tls_library_lean() {
    // libcurl starts wolfSSL at the first TLS connection: nothing to spare.
}

long tls_version_at_least_1_2() {
    return CURL_SSLVERSION_DEFAULT;
}

void trust_system_ca_folder(CURL *curl) {
    // libcurl on wolfSSL has no use for CURLOPT_CAPATH (it refuses to set
    // it, and could not clear one built in: belquin's libcurl has none), and
    // wolfSSL given a folder to load would read every file in it. Its
    // lookup by hash, added to each TLS context, reads only the issuer's.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_system_ca_folder);
}
