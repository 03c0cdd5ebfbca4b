// SPDX-License-Identifier: MIT
// The stand-in's answer to one POST /ntlm/auth, computed from the body text
// alone so that every rule can be tested without a network.
#pragma once

#include <string>
#include <string_view>

#include "user_table.h"

namespace ntlm_api {

struct auth_reply {
    int status;            // HTTP status: 200, 400 or 401
    std::string text;      // reply body
    std::string username;  // as the request gave it, for the log line; may be empty
    const char *outcome;   // one word for the log line, never a secret
};

auth_reply decide_auth(std::string_view body, const user_table &users);

}  // namespace ntlm_api
