// SPDX-License-Identifier: MIT
#include "auth_decision.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ntlm_api {

namespace {

// Every account shares RFC 2759's password, so the RFC's challenge hash and
// NT-response are right for each of them and only the state tells them apart.
constexpr char TABLE[] =
    "User clientPass\n"
    "erin clientPass expired\n"
    "lou clientPass locked\n"
    "dan clientPass disabled\n";

// Expands to a whole JSON member without commas, so adjacent string literals join it into a case's
// body at compile time and each body supplies its own separators. For example,
// "{\"username\":\"User\"," CHALLENGE "}" leaves out the response and gives the challenge_alone
// case.
#define CHALLENGE "\"challenge\": \"D02E4386BCE91226\""
// 48 hex digits for 24 bytes. The response depends on the challenge and the password hash but not
// on the user name, so the same text also fits erin, lou and dan.
#define RESPONSE "\"nt-response\": \"82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF\""
// Differs from RESPONSE in the last digit alone, DF against DE, which is one bit of the last byte.
// A comparison that left out the end of the response would accept it.
#define BAD_RESPONSE "\"nt-response\": \"82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DE\""

// Expected for an unknown user as well as for a wrong password, so the reply text does not tell
// which names exist. Only the outcome word keeps the two apart.
constexpr char LOGON_FAILURE[] = "Logon failure (0xc000006d)";
// The key is derived from the password hash alone, so MS-CHAP and plain password logins expect the
// same text.
constexpr char RFC_NT_KEY[] = "NT_KEY: 41C00C584BD2D91C4017A2A12FA59F3F";

// One request body with the expected reply. The reply's username is not part of the row and has a
// test of its own below.
struct decision_case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char *name;
    // Converted to a string_view up to its first zero byte, so a body with a raw zero byte inside
    // cannot be a row here.
    const char *body;
    int status;
    const char *text;
    const char *outcome;
};

// Rows run from MS-CHAP logins through plain passwords to malformed requests. Status and outcome
// go together: 200 with accepted, 400 with bad-request, 401 with the other words. The state of an
// account shows only after right credentials: erin with BAD_RESPONSE gets the plain logon failure,
// not the expired text. In the rows that repeat a member, the bad value comes first and the good
// one last, so quietly keeping the last one would answer 200 and fail the case.
const decision_case CASES[] = {
    // The relay's own layout: formatted JSON with the members it always adds.
    {"mschap_with_nt_key",
     "{\n\t\"username\":\t\"User\",\n\t\"request-nt-key\":\ttrue,\n\t" CHALLENGE ",\n\t" RESPONSE
     ",\n\t\"mac\":\t\"00-11-22-33-44-55\",\n\t\"domain\":\t\"CORP\",\n\t\"connector_id\":"
     "\t\"c1\"\n}",
     200, RFC_NT_KEY, "accepted"},
    {"mschap_without_nt_key", "{\"username\":\"User\"," CHALLENGE "," RESPONSE "}", 200,
     "Authenticated", "accepted"},
    {"nt_key_only_when_true",
     "{\"username\":\"User\",\"request-nt-key\":\"yes\"," CHALLENGE "," RESPONSE "}", 200,
     "Authenticated", "accepted"},
    {"mschap_lower_case_hex_and_name",
     "{\"username\":\"user\",\"request-nt-key\":true,\"challenge\":\"d02e4386bce91226\","
     "\"nt-response\":\"82309ecd8d708b5ea08faa3981cd83544233114a3d85d6df\"}",
     200, RFC_NT_KEY, "accepted"},
    {"mschap_wrong_response", "{\"username\":\"User\"," CHALLENGE "," BAD_RESPONSE "}", 401,
     LOGON_FAILURE, "wrong-password"},
    {"mschap_unknown_user", "{\"username\":\"nobody\"," CHALLENGE "," RESPONSE "}", 401,
     LOGON_FAILURE, "unknown-user"},
    {"mschap_expired", "{\"username\":\"erin\"," CHALLENGE "," RESPONSE "}", 401,
     "Password must be changed (0xc0000224)", "expired"},
    {"mschap_locked", "{\"username\":\"lou\"," CHALLENGE "," RESPONSE "}", 401,
     "Account locked out (0xc0000234)", "locked"},
    {"mschap_disabled", "{\"username\":\"dan\"," CHALLENGE "," RESPONSE "}", 401,
     "Account disabled (0xc0000072)", "disabled"},
    {"state_hidden_behind_wrong_response", "{\"username\":\"erin\"," CHALLENGE "," BAD_RESPONSE "}",
     401, LOGON_FAILURE, "wrong-password"},

    {"password_right", "{\"username\":\"User\",\"password\":\"clientPass\"}", 200, "Authenticated",
     "accepted"},
    {"password_right_with_nt_key",
     "{\"username\":\"User\",\"password\":\"clientPass\",\"request-nt-key\":true}", 200, RFC_NT_KEY,
     "accepted"},
    {"password_wrong_case", "{\"username\":\"User\",\"password\":\"clientpass\"}", 401,
     LOGON_FAILURE, "wrong-password"},
    {"password_prefix", "{\"username\":\"User\",\"password\":\"clientPas\"}", 401, LOGON_FAILURE,
     "wrong-password"},
    {"password_empty", "{\"username\":\"User\",\"password\":\"\"}", 401, LOGON_FAILURE,
     "wrong-password"},
    {"password_unknown_user", "{\"username\":\"nobody\",\"password\":\"clientPass\"}", 401,
     LOGON_FAILURE, "unknown-user"},
    {"password_disabled", "{\"username\":\"dan\",\"password\":\"clientPass\"}", 401,
     "Account disabled (0xc0000072)", "disabled"},

    {"not_json", "username=User", 400, "Request body is not a JSON object", "bad-request"},
    {"empty_body", "", 400, "Request body is not a JSON object", "bad-request"},
    {"json_array", "[{\"username\":\"User\"}]", 400, "Request body is not a JSON object",
     "bad-request"},
    {"trailing_garbage", "{\"username\":\"User\",\"password\":\"clientPass\"} x", 400,
     "Request body is not a JSON object", "bad-request"},
    {"missing_username", "{\"password\":\"clientPass\"}", 400, "Missing username", "bad-request"},
    {"username_not_text", "{\"username\":7,\"password\":\"clientPass\"}", 400, "Missing username",
     "bad-request"},
    {"username_twice",
     "{\"username\":\"nobody\",\"username\":\"User\",\"password\":\"clientPass\"}", 400,
     "More than one username", "bad-request"},
    {"nt_response_twice", "{\"username\":\"User\"," CHALLENGE "," BAD_RESPONSE "," RESPONSE "}",
     400, "More than one nt-response", "bad-request"},
    {"no_credentials", "{\"username\":\"User\",\"request-nt-key\":true}", 400,
     "Missing credentials (password, or challenge and nt-response)", "bad-request"},
    {"challenge_alone", "{\"username\":\"User\"," CHALLENGE "}", 400,
     "challenge and nt-response must come together", "bad-request"},
    {"password_and_response",
     "{\"username\":\"User\",\"password\":\"clientPass\"," CHALLENGE "," RESPONSE "}", 400,
     "Give either password or challenge and nt-response", "bad-request"},
    {"challenge_too_short", "{\"username\":\"User\",\"challenge\":\"D02E4386BCE912\"," RESPONSE "}",
     400, "Malformed challenge (16 hex digits expected)", "bad-request"},
    {"nt_response_not_hex",
     "{\"username\":\"User\"," CHALLENGE
     ",\"nt-response\":\"82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DX\"}",
     400, "Malformed nt-response (48 hex digits expected)", "bad-request"},
    {"escaped_zero_in_password", "{\"username\":\"User\",\"password\":\"clientPass\\u0000x\"}", 400,
     "Zero characters are not allowed", "bad-request"},
    {"password_not_text", "{\"username\":\"User\",\"password\":true}", 400,
     "Malformed password (a string expected)", "bad-request"},
};

// Names the case, not its bytes, in test listings.
void PrintTo(const decision_case &c, std::ostream *out) {  // GoogleTest finds it by this name
    *out << c.name;
}

// Goes through read_user_table, so the accounts and their states come from the same text format
// that the server loads.
user_table demo_users() {
    // The cast is needed because fmemopen takes a non-const buffer; mode "r" does not write to it.
    // strlen leaves out the terminating zero, which would otherwise be read as one more byte after
    // the last line.
    FILE *file = fmemopen(const_cast<char *>(TABLE), strlen(TABLE), "r");
    user_table users;
    std::string error;
    // EXPECT_TRUE and not ASSERT_TRUE, which can be used only in functions returning void. After a
    // failure the code goes on, so the file is still closed.
    EXPECT_TRUE(read_user_table(file, &users, &error)) << error;
    fclose(file);
    return users;
}

// Adds no state; it gives TEST_P and the instantiation below a common name and the parameter type.
class decision : public testing::TestWithParam<decision_case> {};

TEST_P(decision, answers) {
    // Parsed once per process, on the first case that runs, and shared by the later ones. Being
    // const, it cannot carry changes from one case to the next.
    static const user_table USERS = demo_users();
    const decision_case &c = GetParam();
    auth_reply reply = decide_auth(c.body, USERS);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.text, c.text);
    // Both sides are C strings, and EXPECT_EQ would compare their addresses. The text above is a
    // std::string and compares by content.
    EXPECT_STREQ(reply.outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(auth_decision, decision, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<decision_case> &param) {
                             // Gives names such as auth_decision/decision.answers/password_prefix
                             // in place of a running index, so one case can be picked with a
                             // filter.
                             return std::string(param.param.name);
                         });

// The part before the zero byte is a complete and correct login. A parser that stopped there would
// answer 200, so 400 shows that the bytes behind it count too.
TEST(auth_decision, zero_byte_cannot_hide_the_rest_of_the_body) {
    const user_table users = demo_users();
    std::string body = "{\"username\":\"User\",\"password\":\"clientPass\"}";
    // Added as a single character because a zero inside a C string literal would end the text when
    // it is converted. The std::string keeps its full length when passed on.
    body.push_back('\0');
    body += "garbage";
    EXPECT_EQ(decide_auth(body, users).status, 400);
}

// The password is wrong on purpose: the name must be filled in for a refused login too.
TEST(auth_decision, keeps_the_user_name_for_the_log) {
    const user_table users = demo_users();
    EXPECT_EQ(decide_auth("{\"username\":\"erin\",\"password\":\"x\"}", users).username, "erin");
}

}  // namespace

}  // namespace ntlm_api
