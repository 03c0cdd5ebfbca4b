// SPDX-License-Identifier: MIT
// The stand-in's answer to one POST /ntlm/auth, computed from the body text
// alone so that every rule can be tested without a network.
#ifndef NTLM_API_AUTH_DECISION_H
#define NTLM_API_AUTH_DECISION_H

#include <string>
#include <string_view>

#include "user_table.h"

struct auth_reply {
    int status;            // HTTP status: 200, 400 or 401
    std::string text;      // reply body
    std::string username;  // as the request gave it, for the log line; may be empty
    const char *outcome;   // one word for the log line, never a secret
};

auth_reply decide_auth(std::string_view body, const user_table &users);

#endif  // NTLM_API_AUTH_DECISION_H
