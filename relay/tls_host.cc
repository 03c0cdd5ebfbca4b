// SPDX-License-Identifier: MIT
#include "tls_host.h"

#include <arpa/inet.h>

#include <cstring>

namespace belquin {

namespace {

// An IPv6 literal stands in brackets in a URL; its zone, if any, is not
// part of the host libcurl hands out.
void read_address(tls_host *host) {
    size_t length = strlen(host->name);
    if (inet_pton(AF_INET, host->name, host->address) == 1) {
        host->address_length = 4;
    } else if (length > 2 && host->name[0] == '[' && host->name[length - 1] == ']') {
        memmove(host->name, host->name + 1, length - 2);
        host->name[length - 2] = '\0';
        if (inet_pton(AF_INET6, host->name, host->address) == 1) {
            host->address_length = 16;
        }
    }
}

}  // namespace

bool current_tls_host(CURL *curl, tls_host *host) {
    *host = tls_host{};
    // CURLINFO_EFFECTIVE_URL is the URL of the request being made, a
    // redirect's target once libcurl follows it.
    char *url = nullptr;
    CURLU *parsed = curl_url();
    char *name = nullptr;
    bool found = curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
                 url != nullptr && parsed != nullptr &&
                 curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
                 curl_url_get(parsed, CURLUPART_HOST, &name, 0) == CURLUE_OK;
    size_t length = found ? strlen(name) : 0;
    found = found && length < sizeof host->name;
    if (found) {
        memcpy(host->name, name, length + 1);
        read_address(host);
    }
    curl_free(name);
    curl_url_cleanup(parsed);
    return found;
}

}  // namespace belquin
