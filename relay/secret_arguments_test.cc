#include "secret_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct hide_case {
    const char *name;
    std::vector<std::string> words;     // element 0 is the split element
    std::vector<std::string> expected;  // the same vector afterwards
    int api_host_word = -1;             // api_host borrows this element's text, if >= 0
};

class hide_secret_arguments_test : public testing::TestWithParam<hide_case> {};

TEST_P(hide_secret_arguments_test, overwrites_only_secret_values) {
    std::vector<std::string> words = GetParam().words;
    std::vector<char *> vector;
    vector.reserve(words.size());
    for (std::string &word : words) {
        vector.push_back(word.data());
    }
    arguments args = default_arguments();
    if (GetParam().api_host_word >= 0) {
        args.api_host = vector[GetParam().api_host_word];
    }
    hide_secret_arguments({static_cast<int>(vector.size()), vector.data()}, args);
    EXPECT_EQ(GetParam().expected, words);
}

INSTANTIATE_TEST_SUITE_P(
    vectors, hide_secret_arguments_test,
    testing::Values(
        hide_case{"joined_values",
                  {"--", "--username=bob", "--password=hunter2", "--challenge=0011",
                   "--nt-response=aabb", "--domain=CORP"},
                  {"--", "--username=bob", "--password=xxxxxxx", "--challenge=xxxx",
                   "--nt-response=xxxx", "--domain=CORP"}},
        hide_case{"bare_words_take_the_next_element",
                  {"--", "--password", "hunter2", "--challenge", "--0011", "--username=bob"},
                  {"--", "--password", "xxxxxxx", "--challenge", "xxxxxx", "--username=bob"}},
        hide_case{"bare_word_last",
                  {"--", "--username=bob", "--password"},
                  {"--", "--username=bob", "--password"}},
        hide_case{"empty_value_and_lookalikes",
                  {"--", "--password=", "--passwordless=x", "--Password=y", "--nt-response", "z",
                   "--challenged"},
                  {"--", "--password=", "--passwordless=x", "--Password=y", "--nt-response", "z",
                   "--challenged"}},
        hide_case{"split_element_untouched",
                  {"--password=a", "--password=b"},
                  {"--password=a", "--password=x"}},
        // -a --nt-response=h behind a long option: a host name, however odd,
        // is still needed for the transfer.
        hide_case{"setting_left_alone",
                  {"--log", "-a", "--nt-response=h", "--password", "-t", "--nt-response=v"},
                  {"--log", "-a", "--nt-response=h", "--password", "xx", "--nt-response=x"},
                  2},
        hide_case{"setting_after_bare_word_left_alone",
                  {"--log", "--challenge", "api.example", "--password=p"},
                  {"--log", "--challenge", "api.example", "--password=x"},
                  2}),
    [](const testing::TestParamInfo<hide_case> &param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
