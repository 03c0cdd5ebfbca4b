// SPDX-License-Identifier: MIT
// The stand-in's user table: one account a line, "name password [state]",
// fields separated by blanks or tabs, '#' lines and blank lines ignored.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mschap.h"

namespace ntlm_api {

enum class account_state { active, expired, locked, disabled };

struct user_entry {
    std::string name;
    nt_hash hash;  // only the hash is kept, as a domain controller does
    account_state state;
};

using user_table = std::vector<user_entry>;

// Parses one line. Returns true and fills *out for an account line; returns
// true and sets *is_account to false for a comment or blank line; returns
// false with a fixed reason in *error for a malformed line.
bool parse_user_line(std::string_view line, user_entry *out, bool *is_account, const char **error);

// Reads a whole table. On failure *error says where and why ("LINE: reason")
// and *out may hold the lines read before the fault.
bool read_user_table(FILE *file, user_table *out, std::string *error);

// Finds an account by name, ignoring ASCII case as a Windows domain does.
const user_entry *find_user(const user_table &users, std::string_view name);

}  // namespace ntlm_api
