// SPDX-License-Identifier: MIT
#include "auth_decision.h"

#include <cjson/cJSON.h>
#include <nettle/memops.h>

#include <cstring>

namespace ntlm_api {

namespace {

// What the stand-in takes from a well-formed request body.
struct auth_request {
    std::string username;
    bool is_mschap;
    challenge8 challenge;
    nt_response response;
    std::string password;  // when !is_mschap
    bool wants_nt_key;
};

constexpr char LOGON_FAILURE[] = "Logon failure (0xc000006d)";

auth_reply bad_request(std::string username, const char *reason) {
    return {400, reason, std::move(username), "bad-request"};
}

auth_reply refused(std::string username, const char *text, const char *outcome) {
    return {401, text, std::move(username), outcome};
}

// The first member called key, or null. Sets *repeated when there are more:
// the relay appends a member for every copy of an argument, and guessing
// which copy was meant would be wrong half of the time.
const cJSON *find_member(const cJSON *object, const char *key, bool *repeated) {
    const cJSON *found = nullptr;
    const cJSON *member = nullptr;
    *repeated = false;
    cJSON_ArrayForEach(member, object) {
        if (member->string == nullptr || strcmp(member->string, key) != 0) {
            continue;
        }
        if (found != nullptr) {
            *repeated = true;
        } else {
            found = member;
        }
    }
    return found;
}

// Reads an optional text member; false (with *reason) if it is repeated or
// not a string.
bool read_text_member(const cJSON *object, const char *key, const char **text, const char **reason,
                      const char *repeated_reason, const char *malformed_reason) {
    bool repeated = false;
    const cJSON *member = find_member(object, key, &repeated);
    *text = nullptr;
    if (repeated) {
        *reason = repeated_reason;
        return false;
    }
    if (member != nullptr && !cJSON_IsString(member)) {
        *reason = malformed_reason;
        return false;
    }
    *text = member != nullptr ? member->valuestring : nullptr;
    return true;
}

bool read_mschap_members(const char *challenge, const char *nt_response, auth_request *request,
                         const char **reason) {
    if (challenge == nullptr || nt_response == nullptr) {
        *reason = "challenge and nt-response must come together";
        return false;
    }
    if (!hex_decode(challenge, request->challenge.data(), request->challenge.size())) {
        *reason = "Malformed challenge (16 hex digits expected)";
        return false;
    }
    if (!hex_decode(nt_response, request->response.data(), request->response.size())) {
        *reason = "Malformed nt-response (48 hex digits expected)";
        return false;
    }
    request->is_mschap = true;
    return true;
}

// Checks the shape of the request before any account is looked at, so a
// malformed request gets the same answer for every user name.
bool read_credentials(const cJSON *object, auth_request *request, const char **reason) {
    const char *challenge = nullptr;
    const char *nt_response = nullptr;
    const char *password = nullptr;
    if (!read_text_member(object, "challenge", &challenge, reason, "More than one challenge",
                          "Malformed challenge (16 hex digits expected)") ||
        !read_text_member(object, "nt-response", &nt_response, reason, "More than one nt-response",
                          "Malformed nt-response (48 hex digits expected)") ||
        !read_text_member(object, "password", &password, reason, "More than one password",
                          "Malformed password (a string expected)")) {
        return false;
    }
    bool has_mschap = challenge != nullptr || nt_response != nullptr;
    if (has_mschap && password != nullptr) {
        *reason = "Give either password or challenge and nt-response";
        return false;
    }
    if (has_mschap) {
        return read_mschap_members(challenge, nt_response, request, reason);
    }
    if (password == nullptr) {
        *reason = "Missing credentials (password, or challenge and nt-response)";
        return false;
    }
    request->is_mschap = false;
    request->password = password;
    return true;
}

bool secret_matches(const auth_request &request, const user_entry &user) {
    if (request.is_mschap) {
        nt_response expected = challenge_response(request.challenge, user.hash);
        return memeql_sec(expected.data(), request.response.data(), expected.size()) != 0;
    }
    // Comparing hashes keeps the time independent of where the texts differ.
    nt_hash given{};
    if (!nt_password_hash(request.password, &given)) {
        return false;
    }
    return memeql_sec(given.data(), user.hash.data(), given.size()) != 0;
}

// The password is checked before the account state, so that only a caller
// who knows the password learns that an account is expired, locked or
// disabled.
auth_reply check_credentials(const auth_request &request, const user_table &users) {
    const user_entry *user = find_user(users, request.username);
    if (user == nullptr) {
        return refused(request.username, LOGON_FAILURE, "unknown-user");
    }
    if (!secret_matches(request, *user)) {
        return refused(request.username, LOGON_FAILURE, "wrong-password");
    }
    switch (user->state) {
        case account_state::expired:
            return refused(request.username, "Password must be changed (0xc0000224)", "expired");
        case account_state::locked:
            return refused(request.username, "Account locked out (0xc0000234)", "locked");
        case account_state::disabled:
            return refused(request.username, "Account disabled (0xc0000072)", "disabled");
        case account_state::active:
            break;
    }
    if (!request.wants_nt_key) {
        return {200, "Authenticated", request.username, "accepted"};
    }
    nt_hash key = nt_key(user->hash);
    return {200, "NT_KEY: " + hex_encode(key.data(), key.size()), request.username, "accepted"};
}

auth_reply decide_object(const cJSON *object, const user_table &users) {
    if (!cJSON_IsObject(object)) {
        return bad_request({}, "Request body is not a JSON object");
    }
    bool repeated = false;
    const cJSON *username = find_member(object, "username", &repeated);
    if (!cJSON_IsString(username)) {
        return bad_request({}, "Missing username");
    }
    auth_request request{};
    request.username = username->valuestring;
    if (repeated) {
        return bad_request(request.username, "More than one username");
    }
    const char *reason = nullptr;
    if (!read_credentials(object, &request, &reason)) {
        return bad_request(request.username, reason);
    }
    request.wants_nt_key = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(object, "request-nt-key"));
    return check_credentials(request, users);
}

}  // namespace

auth_reply decide_auth(std::string_view body, const user_table &users) {
    // cJSON texts end at a zero byte: a raw one would hide the rest of the
    // body, and an escaped one would cut a name or password short, so that
    // "right\u0000anything" passed as "right". An escaped backslash followed
    // by "u0000" is refused too; no real client sends one.
    if (body.find('\0') != std::string_view::npos) {
        return bad_request({}, "Request body is not a JSON object");
    }
    if (body.find("\\u0000") != std::string_view::npos) {
        return bad_request({}, "Zero characters are not allowed");
    }
    std::string text(body);
    cJSON *object = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    auth_reply reply = decide_object(object, users);
    cJSON_Delete(object);
    return reply;
}

}  // namespace ntlm_api
