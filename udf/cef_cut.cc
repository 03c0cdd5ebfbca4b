// SPDX-License-Identifier: MIT
#include "cef_cut.h"

#include <cstring>

#include "whole_unit.h"

namespace zt {

namespace {

// "CEF:0|vendor|product|version|class|name|severity|": the bars that end
// the header.
constexpr int HEADER_BARS = 7;

bool escaped(const char *text, size_t at) {
    return trailing_backslashes(text, at) % 2 == 1;
}

// The first "=" at or after `from` that separates a key from its value.
size_t next_separator(const char *text, size_t from, size_t length) {
    while (from < length) {
        const auto *found = static_cast<const char *>(memchr(text + from, '=', length - from));
        if (found == nullptr) {
            return NO_POSITION;
        }
        const auto at = static_cast<size_t>(found - text);
        if (!escaped(text, at)) {
            return at;
        }
        from = at + 1;
    }
    return NO_POSITION;
}

// Where the pair whose "=" is at `separator` starts: at the space before
// its key (a key holds none), or at the extension's start for the first.
size_t pair_start(const char *text, size_t extension_start, size_t separator) {
    const void *space = memrchr(text + extension_start, ' ', separator - extension_start);
    return space == nullptr ? extension_start
                            : static_cast<size_t>(static_cast<const char *>(space) - text);
}

}  // namespace

size_t cef_extension_start(const char *text, size_t length) {
    int bars = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\') {
            i++;  // the escaped byte
        } else if (text[i] == '|' && ++bars == HEADER_BARS) {
            return i + 1;
        }
    }
    return NO_POSITION;
}

// Only events that do not fit come here, so the header is measured again
// rather than handed down from the formatter.
size_t cef_cut_length(const char *text, size_t length, size_t room) {
    const size_t cut = whole_units_length(text, length, room);
    const size_t extension = cef_extension_start(text, cut);
    if (extension == NO_POSITION || cut <= extension) {
        return cut;
    }
    // The next pair's "=" lies at or after the cut. When its pair starts
    // before the cut, the cut is on that pair's space, in its key or on its
    // "=": the pair goes.
    const size_t next = next_separator(text, cut, length);
    const size_t next_pair = next != NO_POSITION ? pair_start(text, extension, next) : length;
    if (next_pair < cut) {
        return next_pair;
    }
    // Right after a key's "=", with none of a value that was sent: the pair
    // goes too. An empty value, the next pair right behind it, is whole.
    if (text[cut - 1] == '=' && !escaped(text, cut - 1) && next_pair > cut) {
        return pair_start(text, extension, cut - 1);
    }
    return cut;
}

}  // namespace zt
