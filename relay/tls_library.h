// SPDX-License-Identifier: MIT
// What belquin asks of the TLS library under libcurl, where OpenSSL and
// wolfSSL differ: tls_library_openssl.cc (OpenSSL) or tls_library_wolfssl.cc; the
// build links the one its libcurl uses.
#pragma once

#include <curl/curl.h>

namespace belquin {

// The system's CA store: one file per CA, found by the hash of its subject
// name (the links that Debian's update-ca-certificates makes).
inline constexpr char SYSTEM_CA_FOLDER[] = "/etc/ssl/certs";

// Gives the TLS library the wiping allocator (wiping_allocator.h), so that
// its record buffers and key material are overwritten when freed. It must
// run before the TLS library allocates anything; returns false if it came
// too late (the library then frees as usual).
bool wipe_what_tls_library_frees();

// Call before libcurl initialises, for a plain-HTTP run. A system libcurl
// starts OpenSSL in full on every run, HTTP or HTTPS: it reads openssl.cnf
// and loads every error string. A plain-HTTP run needs neither, so OpenSSL
// is started first without them; a redirect to https still works (with
// OpenSSL's built-in settings). belquin's own libcurl starts its TLS library
// only at the first TLS connection, and then this does nothing.
void start_tls_library_lean();

// CURLOPT_SSLVERSION that means TLS 1.2 or newer.
long tls_version_at_least_1_2();

// Makes the transfer trust the CAs of SYSTEM_CA_FOLDER, each read only when
// a certificate names it as its issuer, instead of parsing the whole bundle
// of every CA on each run. Nothing else is trusted.
void trust_system_ca_folder(CURL *curl);

// Makes every TLS connection of the transfer, the first and any reached by
// a redirect, hold the server's chain and name to one trust rule: what
// OpenSSL 3 accepts for a TLS server at Debian's default security level 2
// (RSA and DH keys of 2048 bits or more, EC keys of 224 or more, no MD5 or
// SHA-1 signature below the trust anchor; basicConstraints, pathlen,
// keyUsage and extendedKeyUsage of every certificate, the anchor's too; name
// constraints of every form), and its name to RFC 6125: a wildcard only as
// the whole left-most label, an IP address only against the IP entries of
// the subjectAltName, byte for byte. libcurl's own name check stays on top,
// so a certificate is refused where either refuses. belquin(1) (HOST NAMES)
// states the rules.
void check_certificates_by_trust_rules(CURL *curl);

}  // namespace belquin
