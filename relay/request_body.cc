// SPDX-License-Identifier: MIT
#include "request_body.h"

#include <cstring>

namespace belquin {

namespace {

enum member_kind { member_string, member_true };

struct member_rule {
    const char *prefix;
    const char *key;
    member_kind kind;
};

// Tried top to bottom; the first prefix that matches takes the argument.
// Arguments that match none (other ntlm_auth options, the "--" separator,
// relay options behind a long option) are not the API's business.
const member_rule MEMBER_RULES[] = {
    {"--username=", "username", member_string},
    {"--password=", "password", member_string},
    {"--request-nt-key", "request-nt-key", member_true},
    {"--challenge=", "challenge", member_string},
    {"--nt-response=", "nt-response", member_string},
    {"--mac=", "mac", member_string},
    {"--domain=", "domain", member_string},
};

// False when the member could not be added (out of memory).
bool add_member(cJSON *object, const member_rule &rule, const char *value) {
    // cJSON_Add*ToObject appends, so a repeated argument yields a repeated
    // key: the API sees exactly what the RADIUS server passed.
    if (rule.kind == member_true) {
        return cJSON_AddTrueToObject(object, rule.key) != nullptr;
    }
    return cJSON_AddStringToObject(object, rule.key, value) != nullptr;
}

bool add_argument(cJSON *object, const char *argument) {
    for (const member_rule &rule : MEMBER_RULES) {
        size_t prefix_length = strlen(rule.prefix);
        if (strncmp(argument, rule.prefix, prefix_length) == 0) {
            return add_member(object, rule, argument + prefix_length);
        }
    }
    return true;
}

// A RADIUS server runs the relay without a shell, so an empty value written
// as '' in its configuration arrives as two apostrophes.
bool connector_id_given(const char *connector_id) {
    return connector_id[0] != '\0' && strcmp(connector_id, "''") != 0;
}

}  // namespace

cJSON *build_request_object(const split_arguments &split, const char *connector_id) {
    cJSON *object = cJSON_CreateObject();
    if (object == nullptr) {
        return nullptr;
    }
    // A member lost to a failed allocation would post a different login
    // (no domain, no connector, no NT key request): no object at all.
    bool complete = true;
    for (int i = 1; i < split.count && complete; ++i) {
        complete = add_argument(object, split.vector[i]);
    }
    if (complete && connector_id_given(connector_id)) {
        complete = cJSON_AddStringToObject(object, "connector_id", connector_id) != nullptr;
    }
    if (!complete) {
        cJSON_Delete(object);
        return nullptr;
    }
    return object;
}

}  // namespace belquin
