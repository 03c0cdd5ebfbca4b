#include "secret_arguments.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

const char *const SECRET_PREFIXES[] = {"--password=", "--challenge=", "--nt-response="};

// ntlm_auth also takes these with their value as the next element.
const char *const SECRET_WORDS[] = {"--password", "--challenge"};

void overwrite(char *text) {
    memset(text, 'x', strlen(text));
}

bool is_secret_word(const char *element) {
    for (const char *word : SECRET_WORDS) {
        if (strcmp(element, word) == 0) {
            return true;
        }
    }
    return false;
}

// The settings borrow their texts from the argument vector, possibly from
// the middle of an element ("--api_host=h").
bool holds_setting(const char *element, const arguments &args) {
    auto start = reinterpret_cast<uintptr_t>(element);
    uintptr_t end = start + strlen(element);
    for (const char *setting :
         {args.host, args.port, args.api_host, args.api_port, args.connector_id, args.cacert}) {
        auto at = reinterpret_cast<uintptr_t>(setting);
        if (setting != nullptr && at >= start && at <= end) {
            return true;
        }
    }
    return false;
}

void hide_value(char *element) {
    for (const char *prefix : SECRET_PREFIXES) {
        size_t length = strlen(prefix);
        if (strncmp(element, prefix, length) == 0) {
            overwrite(element + length);
            return;
        }
    }
}

}  // namespace

void hide_secret_arguments(split_arguments split, const arguments &args) {
    for (int i = 1; i < split.count; ++i) {
        char *element = split.vector[i];
        if (holds_setting(element, args)) {
            continue;
        }
        if (is_secret_word(element)) {
            if (i + 1 < split.count && !holds_setting(split.vector[i + 1], args)) {
                overwrite(split.vector[i + 1]);
            }
            ++i;
            continue;
        }
        hide_value(element);
    }
}
