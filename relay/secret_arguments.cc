// SPDX-License-Identifier: MIT
#include "secret_arguments.h"

#include <cstdlib>
#include <cstring>

namespace belquin {

namespace {

struct secret_argument {
    const char *name;
    // The syslog line leaves out any element that merely begins with this
    // name, and the element after it.
    bool log_leaves_out_prefixed_and_next;
};

const secret_argument SECRET_ARGUMENTS[] = {
    {"--password", true},
    {"--challenge", true},
    {"--nt-response", false},
    {"--lm-response", false},
};

bool begins_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Calls visit(element index, value offset) for each element of argv that
// holds a secret value, not empty: a joined secret (its value starts at
// the offset) or the element after a bare one (all of it). The value of a
// bare secret is never taken for a secret name of its own.
template <typename visitor>
void for_each_secret_value(int argc, char **argv, visitor visit) {
    for (int i = 1; i < argc; ++i) {
        secret_match match = match_secret_argument(argv[i]);
        if (match.form == secret_bare && i + 1 < argc) {
            ++i;
        } else if (match.form != secret_joined) {
            continue;
        }
        if (argv[i][match.value_offset] != '\0') {
            visit(i, match.value_offset);
        }
    }
}

}  // namespace

secret_match match_secret_argument(const char *element) {
    for (const secret_argument &secret : SECRET_ARGUMENTS) {
        size_t length = strlen(secret.name);
        if (strncmp(element, secret.name, length) != 0) {
            continue;
        }
        if (element[length] == '=') {
            return {secret_joined, length + 1};
        }
        if (element[length] == '\0') {
            return {secret_bare, 0};
        }
    }
    return {not_secret, 0};
}

int elements_left_out_of_log(const char *element) {
    for (const secret_argument &secret : SECRET_ARGUMENTS) {
        if (secret.log_leaves_out_prefixed_and_next && begins_with(element, secret.name)) {
            return 2;
        }
    }
    switch (match_secret_argument(element).form) {
        case secret_joined:
            return 1;
        case secret_bare:
            return 2;
        case not_secret:
            break;
    }
    return 0;
}

bool take_secrets_out_of_argument_vector(int argc, char **argv, secret_copies *copies) {
    size_t size = 0;
    for_each_secret_value(argc, argv, [&](int index, size_t) { size += strlen(argv[index]) + 1; });
    *copies = {nullptr, 0};
    if (size == 0) {
        return true;
    }
    char *block = static_cast<char *>(malloc(size));
    if (block == nullptr) {
        return false;
    }
    *copies = {block, size};
    for_each_secret_value(argc, argv, [&](int index, size_t value_offset) {
        char *original = argv[index];
        size_t length = strlen(original);
        memcpy(block, original, length + 1);
        argv[index] = block;
        block += length + 1;
        memset(original + value_offset, 'x', length - value_offset);
    });
    return true;
}

void wipe_secret_copies(secret_copies *copies) {
    if (copies->block != nullptr) {
        explicit_bzero(copies->block, copies->size);
        free(copies->block);
    }
    *copies = {nullptr, 0};
}

}  // namespace belquin
