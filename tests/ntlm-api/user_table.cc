// SPDX-License-Identifier: MIT
#include "user_table.h"

#include <cstdlib>

namespace ntlm_api {

namespace {

// Turns a text table into a list of accounts that can be searched by name. read_user_table passes
// each line to parse_user_line, which cuts it into fields, maps the state word and hashes the
// password, and it stops at the first bad line. find_user serves both the check for repeated names
// and later lookups, so both agree on which names are equal.
constexpr std::string_view BLANKS = " \t\r\n";

// Splits off the next blank-separated field; empty when the line is used up.
std::string_view next_field(std::string_view *rest) {
    size_t start = rest->find_first_not_of(BLANKS);
    if (start == std::string_view::npos) {
        *rest = {};
        return {};
    }
    size_t end = rest->find_first_of(BLANKS, start);
    if (end == std::string_view::npos) {
        // The last field of a file without a final line end runs to the end of the text.
        end = rest->size();
    }
    std::string_view field = rest->substr(start, end - start);
    // The blank that ended the field stays in rest, and the next call skips it.
    rest->remove_prefix(end);
    return field;
}

// An empty word means the line had no third field. The match is exact, so "Expired" is refused.
bool parse_state(std::string_view word, account_state *state) {
    if (word.empty()) {
        *state = account_state::active;
    } else if (word == "expired") {
        *state = account_state::expired;
    } else if (word == "locked") {
        *state = account_state::locked;
    } else if (word == "disabled") {
        *state = account_state::disabled;
    } else {
        return false;
    }
    return true;
}

char ascii_lower(char c) {
    // Bytes outside A to Z pass unchanged, whatever the locale, so non-ASCII letters must match
    // byte for byte.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_user_line(std::string_view line, user_entry *out, bool *is_account, const char **error) {
    std::string_view rest = line;
    std::string_view name = next_field(&rest);
    *is_account = false;
    // A '#' counts only at the start of the first field: "  # x" is a comment, but "alice #pw" has
    // the password "#pw".
    if (name.empty() || name.front() == '#') {
        return true;
    }
    std::string_view password = next_field(&rest);
    std::string_view state_word = next_field(&rest);
    if (password.empty()) {
        *error = "missing password";
        return false;
    }
    if (!next_field(&rest).empty()) {
        *error = "too many fields (passwords cannot hold blanks)";
        return false;
    }
    if (!parse_state(state_word, &out->state)) {
        *error = "unknown state (expected expired, locked or disabled)";
        return false;
    }
    if (!nt_password_hash(password, &out->hash)) {
        *error = "password is not valid UTF-8";
        return false;
    }
    // The name is copied out of line, whose buffer getline overwrites on the next read.
    out->name = name;
    *is_account = true;
    return true;
}

bool read_user_table(FILE *file, user_table *out, std::string *error) {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    unsigned line_number = 0;
    bool ok = true;
    out->clear();
    while (ok && (length = getline(&line, &capacity, file)) >= 0) {
        // Comments and blank lines count too, so the number matches what an editor shows.
        line_number++;
        user_entry entry{};
        bool is_account = false;
        const char *reason = nullptr;
        if (!parse_user_line({line, static_cast<size_t>(length)}, &entry, &is_account, &reason)) {
            ok = false;
        } else if (is_account && find_user(*out, entry.name) != nullptr) {
            reason = "user listed twice";
            ok = false;
        } else if (is_account) {
            out->push_back(std::move(entry));
        }
        // reason is set on both paths that clear ok, so it is not null here.
        if (!ok) {
            *error = std::to_string(line_number) + ": " + reason;
        }
    }
    free(line);
    if (ok && ferror(file)) {
        *error = "read error";
        ok = false;
    }
    return ok;
}

// The result points into the table and is valid only until the table is changed or destroyed.
const user_entry *find_user(const user_table &users, std::string_view name) {
    for (const user_entry &user : users) {
        if (same_name(user.name, name)) {
            return &user;
        }
    }
    return nullptr;
}

}  // namespace ntlm_api
