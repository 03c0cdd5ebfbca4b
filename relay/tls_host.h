// SPDX-License-Identifier: MIT
// The host a TLS connection of libcurl's must prove: the one of the URL
// the transfer is fetching now.
#pragma once

#include <curl/curl.h>

#include <cstddef>

namespace belquin {

// The longest host name DNS allows, and its zero byte.
inline constexpr size_t TLS_HOST_NAME_SIZE = 254;

struct tls_host {
    char name[TLS_HOST_NAME_SIZE];  // as in the URL; an IPv6 address without its brackets
    unsigned char address[16];  // the IP address in binary, as a certificate's IP entry holds it
    int address_length;         // 4 or 16 for an IP address, 0 for a host name
};

// Fills host from the URL libcurl is connecting to now (after a redirect,
// the new one). Returns false if there is none or its host does not fit.
bool current_tls_host(CURL *curl, tls_host *host);

}  // namespace belquin
