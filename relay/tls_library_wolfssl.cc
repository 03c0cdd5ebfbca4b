// SPDX-License-Identifier: MIT
#include <wolfssl/options.h>

#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/asn.h>
#include <wolfssl/wolfcrypt/memory.h>

#include <cstdio>
#include <cstring>

#include "tls_host.h"
#include "tls_library.h"
#include "wiping_allocator.h"

namespace belquin {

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

// Every allocation of wolfSSL goes through XMALLOC, XREALLOC and XFREE; in
// this configuration they call wolfSSL_Malloc and its kin, which call the
// functions of wolfSSL_SetAllocators. Other memory configurations would
// bypass them or change their signatures.
#if !defined(USE_WOLFSSL_MEMORY) || defined(WOLFSSL_STATIC_MEMORY) || \
    defined(WOLFSSL_DEBUG_MEMORY) || defined(XMALLOC_USER) || defined(XMALLOC_OVERRIDE)
#error "wolfSSL must allocate through wolfSSL_Malloc (its default memory configuration)"
#endif

// The leaf certificate is handed to the verify callback even when the
// chain verified (WOLFSSL_ALWAYS_VERIFY_CB, which --enable-opensslall sets).
#ifndef WOLFSSL_ALWAYS_VERIFY_CB
#error "wolfSSL must call the verify callback on every leaf certificate"
#endif

namespace {

constexpr short MIN_RSA_BITS = 2048;
constexpr short MIN_EC_BITS = 224;

bool has_ip_entry(WOLFSSL_X509 *certificate, const tls_host &address) {
    auto *names = static_cast<WOLFSSL_GENERAL_NAMES *>(
        wolfSSL_X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    int count = names != nullptr ? wolfSSL_sk_GENERAL_NAME_num(names) : 0;
    for (int i = 0; i < count && !found; ++i) {
        WOLFSSL_GENERAL_NAME *name = wolfSSL_sk_GENERAL_NAME_value(names, i);
        if (name != nullptr && name->type == ASN_IP_TYPE && name->d.iPAddress != nullptr) {
            found = wolfSSL_ASN1_STRING_length(name->d.iPAddress) == address.address_length &&
                    memcmp(wolfSSL_ASN1_STRING_get0_data(name->d.iPAddress), address.address,
                           address.address_length) == 0;
        }
    }
    wolfSSL_GENERAL_NAMES_free(names);
    return found;
}

// wolfSSL compares the host, an IP address too, as text with every DNS, IP
// and URI entry of the certificate, wildcards included (or with its common
// name when it has none of them): "127.0.0.1" would pass by a DNS entry
// "127.0.0.1" or "*.0.0.1". libcurl with OpenSSL holds an IP address to the
// IP entries, byte for byte; so does this, on top of wolfSSL's own check. It
// only ever refuses: a certificate that wolfSSL refused stays refused.
int verify_ip_address_by_ip_entries(int verified, WOLFSSL_X509_STORE_CTX *store) {
    if (verified == 0 || wolfSSL_X509_STORE_CTX_get_error_depth(store) != 0) {
        return verified;
    }
    tls_host host{};
    if (!current_tls_host(static_cast<CURL *>(store->userCtx), &host)) {
        return 0;
    }
    if (host.address_length == 0) {
        return verified;
    }
    WOLFSSL_X509 *leaf = wolfSSL_X509_STORE_CTX_get_current_cert(store);
    return leaf != nullptr && has_ip_entry(leaf, host) ? 1 : 0;
}

// wolfSSL writes a certificate's IPv6 entries out in full ("0000:...:0001",
// eight groups of four hex digits) and compares them as text with the host
// libcurl hands it, which libcurl writes short ("::1"): an IPv6 address
// would never match. For a connection to one, the host wolfSSL compares is
// put in wolfSSL's form at the start of each step of the handshake (libcurl
// hands its form over again before each), so that wolfSSL's own checks all
// run as for IPv4; the IP entries are then held byte for byte as above.
// The form is kept by TLS context, on the thread that makes the
// connection; a context not found keeps libcurl's form and fails.
struct full_ipv6_host {
    const WOLFSSL_CTX *context;
    char text[40];  // 8 groups of 4 hex digits, 7 colons, a zero byte
};
constexpr unsigned FULL_IPV6_HOSTS = 8;
thread_local full_ipv6_host full_ipv6_hosts[FULL_IPV6_HOSTS];
thread_local unsigned next_full_ipv6_host;

void write_as_wolfssl_does(const unsigned char *bytes, char *text) {
    for (size_t group = 0; group < 8; ++group) {
        snprintf(text + group * 5, 6, "%02X%02X%s", bytes[2 * group], bytes[2 * group + 1],
                 group < 7 ? ":" : "");
    }
}

void host_in_wolfssl_form(const WOLFSSL *ssl, int where, int /*value*/) {
    if (where != SSL_ST_CONNECT) {
        return;
    }
    // The callback's object is the connection's own; wolfSSL hands it as
    // const only.
    auto *connection = const_cast<WOLFSSL *>(ssl);
    const WOLFSSL_CTX *context = wolfSSL_get_SSL_CTX(connection);
    for (const full_ipv6_host &host : full_ipv6_hosts) {
        if (host.context == context) {
            wolfSSL_check_domain_name(connection, host.text);
            return;
        }
    }
}

// Remembers the host of a new context's connection when it is an IPv6
// address, and forgets any earlier context at the same address.
void remember_ipv6_host(WOLFSSL_CTX *context, const tls_host &address) {
    for (full_ipv6_host &host : full_ipv6_hosts) {
        if (host.context == context) {
            host.context = nullptr;
        }
    }
    if (address.address_length != 16) {
        return;
    }
    full_ipv6_host &host = full_ipv6_hosts[next_full_ipv6_host++ % FULL_IPV6_HOSTS];
    host.context = context;
    write_as_wolfssl_does(address.address, host.text);
    wolfSSL_CTX_set_info_callback(context, host_in_wolfssl_form);
}

// libcurl's CURLOPT_SSL_CTX_FUNCTION: runs on each new TLS context, before
// the handshake. ca_folder is SYSTEM_CA_FOLDER when the system's CAs are
// trusted, else nullptr.
CURLcode prepare_tls_context(CURL *curl, void *ssl_ctx, void *ca_folder) {
    auto *context = static_cast<WOLFSSL_CTX *>(ssl_ctx);
    // The mode stays the one libcurl set: belquin always verifies the peer.
    wolfSSL_CTX_set_verify(context, WOLFSSL_VERIFY_PEER, verify_ip_address_by_ip_entries);
    wolfSSL_CTX_SetCertCbCtx(context, curl);
    // OpenSSL's level 2 for the keys of the server's own certificate and of
    // the key exchange. The rest of the trust rule is beyond wolfSSL 5.5.4:
    // it drops IP name constraints unread, holds the trust anchor to none
    // of basicConstraints, pathlen or keyUsage, and takes SHA-1 and MD5
    // signatures (see docs/performance.md); this build is for measurement.
    if (wolfSSL_CTX_SetMinRsaKey_Sz(context, MIN_RSA_BITS) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_SetMinEccKey_Sz(context, MIN_EC_BITS) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_SetMinDhKey_Sz(context, MIN_RSA_BITS) != WOLFSSL_SUCCESS) {
        return CURLE_SSL_CIPHER;
    }
    tls_host host{};
    if (current_tls_host(curl, &host)) {
        remember_ipv6_host(context, host);
    }
    if (ca_folder == nullptr) {
        return CURLE_OK;
    }
    WOLFSSL_X509_STORE *store = wolfSSL_CTX_get_cert_store(context);
    WOLFSSL_X509_LOOKUP *lookup =
        store != nullptr ? wolfSSL_X509_STORE_add_lookup(store, wolfSSL_X509_LOOKUP_hash_dir())
                         : nullptr;
    if (lookup == nullptr ||
        wolfSSL_X509_LOOKUP_add_dir(lookup, static_cast<const char *>(ca_folder),
                                    WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

bool wipe_what_tls_library_frees() {
    // wolfSSL's realloc may move a block that holds a record or a key: the
    // wiping realloc overwrites the old one.
    return wolfSSL_SetAllocators(malloc, wiping_free, wiping_realloc) == 0;
}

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
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, prepare_tls_context);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<char *>(SYSTEM_CA_FOLDER));
}

void check_certificates_by_trust_rules(CURL *curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, prepare_tls_context);
}

}  // namespace belquin
