// SPDX-License-Identifier: MIT
#include "openssl_verdict.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace belquin {

namespace {

// A TCP connection to address:port, with a time bound on every read and
// write; -1 if it fails.
int connect_to(const std::string &address, int port) {
    sockaddr_storage peer{};
    socklen_t length = 0;
    // Only an IPv6 literal holds a colon. The address comes without brackets, which inet_pton
    // would not accept.
    int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (family == AF_INET6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&peer);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Five seconds for each blocking call, not for the whole handshake. The options are set before
    // connect because on Linux the send timeout bounds that call too.
    timeval bound{5, 0};
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&peer), length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// The name to verify, as libssl takes it: a host name with RFC 6125's
// wildcard rule (a * only as the whole left-most label: OpenSSL's default
// would also take "f*.example.net", which no client should), or an IP
// address, checked against the IP entries alone.
bool set_expected_name(SSL *ssl, const std::string &host) {
    // "[::1]" is checked as "::1"; the size test keeps "[]" from passing as an address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl),
                                             host.substr(1, host.size() - 2).c_str()) == 1;
    }
    unsigned char address[4];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        return X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), address, sizeof address) == 1;
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The first call sets the name the certificate must match, the second sends it as SNI so that
    // the server can choose its certificate. The address branches above return without sending
    // SNI.
    return SSL_set1_host(ssl, host.c_str()) == 1 &&
           SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
}

openssl_verdict handshake(SSL_CTX *context, int fd, const std::string &host) {
    openssl_verdict verdict;
    SSL *ssl = SSL_new(context);
    if (ssl == nullptr || !set_expected_name(ssl, host) || SSL_set_fd(ssl, fd) != 1) {
        verdict.reason = "could not set up the client";
    } else if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) {
        verdict.error = X509_V_OK;
        verdict.reason = "accepted";
    } else if (SSL_get_verify_result(ssl) != X509_V_OK) {
        // A failed chain or name check also makes SSL_connect fail, so this is asked before the
        // error queue and gives the precise X509 code. Other failures, such as no shared protocol
        // version, leave error at HANDSHAKE_FAILED and take their text from the queue.
        verdict.error = SSL_get_verify_result(ssl);
        verdict.reason = X509_verify_cert_error_string(verdict.error);
    } else {
        char text[256];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        verdict.reason = text;
    }
    // The error queue belongs to the thread and outlives the SSL object; entries left in it could
    // be taken for a later call's.
    ERR_clear_error();
    // SSL_set_fd does not hand over the descriptor, so the caller still has to close it.
    SSL_free(ssl);
    return verdict;
}

}  // namespace

openssl_verdict openssl_verdict_on(const std::string &address, int port, const std::string &host,
                                   const std::string &trust, bool trust_is_folder) {
    openssl_verdict verdict;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    bool loaded = context != nullptr &&
                  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                  (trust_is_folder ? SSL_CTX_load_verify_dir(context, trust.c_str())
                                   : SSL_CTX_load_verify_file(context, trust.c_str())) == 1;
    int fd = loaded ? connect_to(address, port) : -1;
    if (fd < 0) {
        verdict.reason = loaded ? "could not connect" : "could not load " + trust;
    } else {
        // A client context does not verify by default and would finish the handshake despite a bad
        // chain. This must come before SSL_new, which copies the setting. The null callback leaves
        // OpenSSL's own result unchanged.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        verdict = handshake(context, fd, host);
        close(fd);
    }
    SSL_CTX_free(context);
    return verdict;
}

int openssl_client_security_level() {
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    // Security levels start at 0, so -1 can only mean that no context was created.
    int level = context != nullptr ? SSL_CTX_get_security_level(context) : -1;
    SSL_CTX_free(context);
    return level;
}

}  // namespace belquin
