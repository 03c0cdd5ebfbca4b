// SPDX-License-Identifier: MIT
// The floor of FreeRADIUS's helper path: a static program that answers
// every login at once with the NT_KEY it was given, as ntlm_auth would.
//
//   bench_fixed_key_helper HEX [ignored ntlm_auth arguments...]
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) {
        return 1;
    }
    char line[128];
    const int length = snprintf(line, sizeof line, "NT_KEY: %s\n", argv[1]);
    if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
        return 1;
    }
    return write(1, line, static_cast<size_t>(length)) == length ? 0 : 1;
}
