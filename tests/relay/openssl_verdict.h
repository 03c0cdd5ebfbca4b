// SPDX-License-Identifier: MIT
// The reference for belquin's trust rule: what Debian's OpenSSL, as a TLS
// client on the system's libssl with its default configuration, says of a
// server's certificate chain and name.
#pragma once

#include <string>

namespace belquin {

// openssl_verdict::error when the handshake failed before or beside the
// chain check (no X509_V_ERR_ code says why).
inline constexpr long HANDSHAKE_FAILED = -1;

struct openssl_verdict {
    long error = HANDSHAKE_FAILED;  // X509_V_OK when accepted, else an X509_V_ERR_ code
    std::string reason;             // OpenSSL's text for it
};

// Connects to address:port (127.0.0.1 or ::1) and verifies the server for
// host (a name, an IPv4 address or a bracketed IPv6 address, as in a URL)
// against trust: a CA file, or a folder of hashed CA names when
// trust_is_folder.
openssl_verdict openssl_verdict_on(const std::string &address, int port, const std::string &host,
                                   const std::string &trust, bool trust_is_folder);

// The security level of a client context in this configuration.
int openssl_client_security_level();

}  // namespace belquin
