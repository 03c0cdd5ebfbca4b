// SPDX-License-Identifier: MIT
#include "api_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace belquin {

namespace {

constexpr unsigned HIGHEST_PORT = 65535;
// "[", the longest IPv6 text, "]" and a zero byte (INET6_ADDRSTRLEN
// counts one).
constexpr size_t BRACKETED_IPV6_SIZE = INET6_ADDRSTRLEN + 2;

bool is_host_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// A name or an IPv4 address: IPv4 literals are made of name bytes too, and
// the resolver reads them as addresses.
bool is_host_name(const char *host) {
    for (const char *at = host; *at != '\0'; ++at) {
        if (!is_host_name_byte(*at)) {
            return false;
        }
    }
    return host[0] != '\0';
}

bool all_zeros(const char *text) {
    return text[strspn(text, "0")] == '\0';
}

// A decimal port from 1 to 65535, or 0 for anything else; digits past the
// highest port need not be read.
unsigned parse_port(const char *text) {
    unsigned value = 0;
    const char *at = text;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned>(*at - '0');
        if (value > HIGHEST_PORT) {
            return 0;
        }
    }
    return at != text && *at == '\0' ? value : 0;
}

}  // namespace

bool is_ipv6_literal(const char *host, char *bare, size_t size) {
    size_t length = strlen(host);
    const char *start = host;
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        start = host + 1;
        length -= 2;
    }
    if (length >= size) {
        return false;
    }
    memcpy(bare, start, length);
    bare[length] = '\0';
    struct in6_addr address {};
    return inet_pton(AF_INET6, bare, &address) == 1;
}

api_address_verdict check_api_address(const char *api_host, const char *api_port) {
    if (api_host[0] == '\0' || (api_port[0] != '\0' && all_zeros(api_port))) {
        return api_address_missing;
    }
    char bare[INET6_ADDRSTRLEN];
    if (!is_host_name(api_host) && !is_ipv6_literal(api_host, bare, sizeof bare)) {
        return api_host_malformed;
    }
    return parse_port(api_port) != 0 ? api_address_usable : api_port_malformed;
}

void explain_api_address(api_address_verdict verdict) {
    switch (verdict) {
        case api_address_missing:
            fputs("Error: missing NTLM auth API host or port settings.\n", stderr);
            fputs(
                "This could happen if you previously manually joined this server to Windows AD.\n",
                stderr);
            fputs(
                "If this is the case, you need to go to the admin UI, re-create the domain "
                "configuration.\n",
                stderr);
            break;
        case api_host_malformed:
            fputs(
                "Error: -a/--api_host must be a host name or an IPv4 or IPv6 address, without a "
                "port.\n",
                stderr);
            break;
        case api_port_malformed:
            fputs("Error: -t/--api_port must be a port number from 1 to 65535.\n", stderr);
            break;
        case api_address_usable:
            break;
    }
}

unsigned api_port_number(const char *api_port) {
    return parse_port(api_port);
}

char *api_url(const arguments &args) {
    char bare[INET6_ADDRSTRLEN];
    char bracketed[BRACKETED_IPV6_SIZE];
    const char *host = args.api_host;
    // The URL API takes an IPv6 address in brackets only; it is written in
    // its one short form.
    struct in6_addr address {};
    char shortest[INET6_ADDRSTRLEN];
    if (is_ipv6_literal(args.api_host, bare, sizeof bare) &&
        inet_pton(AF_INET6, bare, &address) == 1 &&
        inet_ntop(AF_INET6, &address, shortest, sizeof shortest) != nullptr) {
        snprintf(bracketed, sizeof bracketed, "[%s]", shortest);
        host = bracketed;
    }
    char port[8];
    snprintf(port, sizeof port, "%u", api_port_number(args.api_port));
    CURLU *url = curl_url();
    char *text = nullptr;
    bool built =
        url != nullptr &&
        curl_url_set(url, CURLUPART_SCHEME, args.tls != 0 ? "https" : "http", 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_HOST, host, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PORT, port, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PATH, "/ntlm/auth", 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK;
    curl_url_cleanup(url);
    if (!built) {
        curl_free(text);
        return nullptr;
    }
    return text;
}

}  // namespace belquin
