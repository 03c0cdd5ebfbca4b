// SPDX-License-Identifier: MIT
// The NTLM auth API's address: the checks of -a and -t, and the URL that
// libcurl's URL API builds from them. Nothing of either option reaches the
// URL as text pasted into it, so no value can move the request to another
// host, port or path.
#pragma once

#include <cstddef>

#include "arguments.h"

namespace belquin {

enum api_address_verdict {
    api_address_usable,
    api_address_missing,  // -a empty, or -t 0 (also 00 and the like)
    api_host_malformed,
    api_port_malformed,
};

// -a is a host name (ASCII letters, digits, '-', '_' and '.') or an IPv4
// or IPv6 address, the IPv6 one with or without brackets; no port, path,
// user or other text. -t is a decimal port from 1 to 65535, leading zeros
// allowed. Missing settings come first.
api_address_verdict check_api_address(const char *api_host, const char *api_port);

// Writes the fixed message for a verdict other than api_address_usable to
// standard error.
void explain_api_address(api_address_verdict verdict);

// The port of a checked -t, as a number.
unsigned api_port_number(const char *api_port);

// Whether `host` is an IPv6 address, with or without brackets; fills
// `bare` (size bytes) with it without them.
bool is_ipv6_literal(const char *host, char *bare, size_t size);

// http(s)://HOST:PORT/ntlm/auth for checked settings, built with libcurl's
// URL API: an IPv6 address in brackets and in its short form, the port in
// plain decimal. Free it with curl_free. nullptr when libcurl could not
// build it (no memory).
char *api_url(const arguments &args);

}  // namespace belquin
