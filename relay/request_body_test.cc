// SPDX-License-Identifier: MIT
#include "request_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace belquin {

namespace {

// Each case turns a list of pass-through arguments and a connector id into a JSON object with
// build_request_object, and compares the printed text with the expected one. Because the text is
// compared and not the parsed object, the order of members, repeated keys and cJSON's tabs and
// newlines all count. printed_body does the whole path and releases what it was given.
struct body_case {
    const char *name;
    std::vector<std::string> pass_through;
    // Both "" and two apostrophes mean that no connector is given.
    const char *connector_id;
    const char *expected_json;
};

// Builds the object as the relay does, from a split whose element 0 is the
// split element, and prints it with the formatted printer.
std::string printed_body(const body_case &c) {
    std::vector<std::string> words = c.pass_through;
    // The builder starts at element 1, so without this the first argument of each case would be
    // lost.
    words.insert(words.begin(), "--");
    std::vector<char *> vector;
    vector.reserve(words.size());
    // A reference is needed: pointers into a loop copy would dangle.
    for (std::string &word : words) {
        vector.push_back(word.data());
    }
    split_arguments split{static_cast<int>(vector.size()), vector.data()};
    cJSON *object = build_request_object(split, c.connector_id);
    // Turns a failed build into a plain mismatch.
    if (object == nullptr) {
        return "(no object)";
    }
    char *text = cJSON_Print(object);
    std::string result = text;
    // The text comes from cJSON's allocator and goes back to it, after the copy above.
    cJSON_free(text);
    cJSON_Delete(object);
    return result;
}

class request_body : public testing::TestWithParam<body_case> {};

TEST_P(request_body, builds_formatted_object) {
    EXPECT_EQ(GetParam().expected_json, printed_body(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    arguments, request_body,
    testing::Values(
        body_case{"unknown_arguments_skipped_order_kept",
                  {"--username=alice", "--helper-protocol=x", "--request-nt-key", "--domain=CORP"},
                  "",
                  "{\n\t\"username\":\t\"alice\",\n\t\"request-nt-key\":\ttrue,\n"
                  "\t\"domain\":\t\"CORP\"\n}"},
        body_case{"every_member_then_connector_id",
                  {"--mac=m", "--nt-response=r", "--challenge=c", "--password=p", "--domain=D"},
                  "abc",
                  "{\n\t\"mac\":\t\"m\",\n\t\"nt-response\":\t\"r\",\n\t\"challenge\":\t\"c\",\n"
                  "\t\"password\":\t\"p\",\n\t\"domain\":\t\"D\",\n"
                  "\t\"connector_id\":\t\"abc\"\n}"},
        body_case{"flag_prefix_compared_without_value",
                  {"--request-nt-key=no"},
                  "",
                  "{\n\t\"request-nt-key\":\ttrue\n}"},
        body_case{"prefix_needs_equals_sign_value_may_be_empty",
                  {"--username", "--username="},
                  "",
                  "{\n\t\"username\":\t\"\"\n}"},
        body_case{"value_kept_unchanged",
                  {"--password=p=w d%s"},
                  "",
                  "{\n\t\"password\":\t\"p=w d%s\"\n}"},
        body_case{"duplicates_kept",
                  {"--username=a", "--username=b"},
                  "",
                  "{\n\t\"username\":\t\"a\",\n\t\"username\":\t\"b\"\n}"},
        body_case{"quoted_empty_connector_id_left_out",
                  {"--username=a"},
                  "''",
                  "{\n\t\"username\":\t\"a\"\n}"},
        body_case{"relay_options_and_separator_skipped",
                  {"--api_port=9090", "--", "-c", "x", "--username=alice"},
                  "",
                  "{\n\t\"username\":\t\"alice\"\n}"},
        body_case{"nothing_matches_gives_empty_object", {"x", "y"}, "", "{\n}"},
        body_case{"text_is_json_escaped",
                  {"--username=a\"b\\c\td"},
                  "",
                  "{\n\t\"username\":\t\"a\\\"b\\\\c\\td\"\n}"}),
    [](const testing::TestParamInfo<body_case> &param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace

}  // namespace belquin
