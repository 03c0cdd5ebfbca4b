// SPDX-License-Identifier: MIT
#include "environment.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace belquin {

namespace {

// libcurl's proxy settings, as it reads them for http and https (it takes
// no HTTP_PROXY in capitals: a CGI-style caller may set that from a request
// header), and the time zone of the syslog line's time stamp.
const char *const HONOURED_NAMES[] = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
    "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "TZ",
};
constexpr size_t HONOURED_COUNT = sizeof HONOURED_NAMES / sizeof HONOURED_NAMES[0];

// The honoured name of NAME=VALUE, or -1.
int honoured_index(const char *entry) {
    const char *equals = strchr(entry, '=');
    if (equals == nullptr) {
        return -1;
    }
    auto length = static_cast<size_t>(equals - entry);
    for (size_t i = 0; i < HONOURED_COUNT; ++i) {
        if (strlen(HONOURED_NAMES[i]) == length && strncmp(entry, HONOURED_NAMES[i], length) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The new environ: at most one entry per honoured name, and its end.
char *kept_entries[HONOURED_COUNT + 1];

}  // namespace

void keep_only_honoured_environment() {
    bool seen[HONOURED_COUNT] = {};
    size_t kept = 0;
    for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        int index = honoured_index(*entry);
        // getenv reads the first entry of a name: so does this.
        if (index >= 0 && !seen[index]) {
            seen[index] = true;
            kept_entries[kept++] = *entry;
        }
    }
    kept_entries[kept] = nullptr;
    environ = kept_entries;
}

}  // namespace belquin
