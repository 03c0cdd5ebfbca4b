// SPDX-License-Identifier: MIT
// Start-up of the TLS library that libcurl uses.
#ifndef BELQUIN_RELAY_TLS_LIBRARY_H
#define BELQUIN_RELAY_TLS_LIBRARY_H

// Call before libcurl initialises, for a plain-HTTP run. libcurl starts
// OpenSSL in full on every run, HTTP or HTTPS: it reads openssl.cnf and
// loads every error string. A plain-HTTP run needs neither, so OpenSSL is
// started first without them; a redirect to https still works (with
// OpenSSL's built-in settings).
// An HTTPS run (--tls) leaves the start to libcurl, so that the system's
// OpenSSL configuration holds for it.
void start_tls_library_lean();

#endif
