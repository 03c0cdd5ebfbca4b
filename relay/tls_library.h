// Start-up of the TLS library that libcurl uses.
#ifndef BELQUIN_RELAY_TLS_LIBRARY_H
#define BELQUIN_RELAY_TLS_LIBRARY_H

// Call before libcurl initialises, for a plain-HTTP run. libcurl starts
// OpenSSL in full on every run, HTTP or HTTPS: it reads openssl.cnf and
// fills the legacy cipher and digest name tables. A plain-HTTP run needs
// none of that, so OpenSSL is started first with the least it needs; a
// redirect to https still gets its algorithms, fetched when it needs them.
// An HTTPS run (--tls) leaves the start to libcurl, so that the system's
// OpenSSL configuration holds for it.
void start_tls_library_lean();

#endif
