// SPDX-License-Identifier: MIT
#include "secret_arguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace belquin {

namespace {

// The tests cover how a single element is recognised as a secret, and how secrets are moved out of
// an argument vector. For the second, lay_out builds a block of adjacent texts with pointers into
// it, and take_secrets_out_of_argument_vector changes both. The block is then read directly, as
// the process list would show it, and through the pointers, as the program would. The two views
// must differ exactly where a secret stood.
struct match_case {
    const char *element;
    secret_form form;
    size_t value_offset;
};

class secret_argument_match : public testing::TestWithParam<match_case> {};

TEST_P(secret_argument_match, finds_the_four_names_in_both_forms) {
    secret_match match = match_secret_argument(GetParam().element);
    EXPECT_EQ(GetParam().form, match.form);
    EXPECT_EQ(GetParam().value_offset, match.value_offset);
}

INSTANTIATE_TEST_SUITE_P(elements, secret_argument_match,
                         testing::Values(match_case{"--password=hunter2", secret_joined, 11},
                                         match_case{"--password", secret_bare, 0},
                                         match_case{"--challenge=0011", secret_joined, 12},
                                         match_case{"--challenge", secret_bare, 0},
                                         match_case{"--nt-response=aabb", secret_joined, 14},
                                         match_case{"--nt-response", secret_bare, 0},
                                         match_case{"--lm-response=ccdd", secret_joined, 14},
                                         match_case{"--lm-response", secret_bare, 0},
                                         match_case{"--password=", secret_joined, 11},
                                         match_case{"--password==x", secret_joined, 11},
                                         match_case{"--passwordless=x", not_secret, 0},
                                         match_case{"--nt-responses", not_secret, 0},
                                         match_case{"--Password=x", not_secret, 0},
                                         match_case{"-password=x", not_secret, 0},
                                         match_case{"--username=--password=x", not_secret, 0},
                                         match_case{"", not_secret, 0}));

// An argument vector whose texts live in one block, as the kernel lays
// them out: what the process list shows is that block.
struct argument_block {
    // The pointers lead into this string, so it must not grow, and the struct must not be copied,
    // while they are in use.
    std::string memory;
    std::vector<char *> vector;
};

// Fills the block completely before taking any pointer, because appending may move the string's
// memory.
void lay_out(const std::vector<std::string> &words, argument_block *block) {
    block->memory.clear();
    for (const std::string &word : words) {
        // The terminator is added as a character of its own, so that it becomes part of the string
        // and separates the words.
        block->memory += word + '\0';
    }
    block->vector.clear();
    // Each step passes one word and its terminator; an empty word still advances by one.
    for (size_t at = 0; at < block->memory.size(); at += strlen(&block->memory[at]) + 1) {
        block->vector.push_back(&block->memory[at]);
    }
}

// Splits the block at its terminators without using the pointers. This works after the overwriting
// because the values keep their length and their terminators.
std::vector<std::string> shown(const argument_block &block) {
    std::vector<std::string> words;
    for (size_t at = 0; at < block.memory.size(); at += strlen(&block.memory[at]) + 1) {
        words.emplace_back(&block.memory[at]);
    }
    return words;
}

// Follows the pointers, which lead into the copies for elements that were moved.
std::vector<std::string> read_through_vector(const argument_block &block) {
    return {block.vector.begin(), block.vector.end()};
}

struct overwrite_case {
    const char *name;
    std::vector<std::string> words;  // element 0 is the program name
    std::vector<std::string> shown;  // what the process list shows afterwards
};

class take_secrets : public testing::TestWithParam<overwrite_case> {};

TEST_P(take_secrets, shows_x_and_keeps_the_texts_for_the_program) {
    const overwrite_case &c = GetParam();
    argument_block block;
    lay_out(c.words, &block);
    secret_copies copies{};
    ASSERT_TRUE(take_secrets_out_of_argument_vector(static_cast<int>(block.vector.size()),
                                                    block.vector.data(), &copies));
    EXPECT_EQ(c.shown, shown(block));
    EXPECT_EQ(c.words, read_through_vector(block));
    for (size_t i = 0; i < block.vector.size(); ++i) {
        // Only the elements that held secrets moved.
        bool moved = block.vector[i] < block.memory.data() ||
                     block.vector[i] >= block.memory.data() + block.memory.size();
        EXPECT_EQ(c.words[i] != c.shown[i], moved) << c.words[i];
    }
    wipe_secret_copies(&copies);
    EXPECT_EQ(nullptr, copies.block);
    EXPECT_EQ(0U, copies.size);
}

INSTANTIATE_TEST_SUITE_P(
    vectors, take_secrets,
    testing::Values(
        overwrite_case{
            "joined_values",
            {"belquin", "-a", "h", "--", "--username=bob", "--password=hunter2", "--challenge=0011",
             "--nt-response=aabb", "--lm-response=cc", "--domain=CORP"},
            {"belquin", "-a", "h", "--", "--username=bob", "--password=xxxxxxx", "--challenge=xxxx",
             "--nt-response=xxxx", "--lm-response=xx", "--domain=CORP"}},
        overwrite_case{"bare_names_and_their_values",
                       {"belquin", "--", "--password", "hunter2", "--challenge", "--0011",
                        "--nt-response", "aabb", "--lm-response", "--password=cc", "x"},
                       {"belquin", "--", "--password", "xxxxxxx", "--challenge", "xxxxxx",
                        "--nt-response", "xxxx", "--lm-response", "xxxxxxxxxxxxx", "x"}},
        overwrite_case{"bare_name_last_and_empty_value",
                       {"belquin", "x", "--password=", "--nt-response"},
                       {"belquin", "x", "--password=", "--nt-response"}},
        overwrite_case{"lookalikes_left_alone",
                       {"belquin", "--passwordless=x", "--Password=y", "--challenged", "z",
                        "--nt-responses=w"},
                       {"belquin", "--passwordless=x", "--Password=y", "--challenged", "z",
                        "--nt-responses=w"}},
        // Ahead of the parser every element counts, options' values too:
        // the program reads its copies either way.
        overwrite_case{"option_values_too",
                       {"belquin", "-c", "--password", "-a", "h", "--api_port=--challenge=1", "x"},
                       {"belquin", "-c", "--password", "xx", "h", "--api_port=--challenge=1", "x"}},
        overwrite_case{"program_name_not_looked_at",
                       {"--password=p", "--password=q", "y"},
                       {"--password=p", "--password=x", "y"}},
        overwrite_case{"nothing_secret", {"belquin", "x", "y"}, {"belquin", "x", "y"}}),
    [](const testing::TestParamInfo<overwrite_case> &param_info) {
        return std::string(param_info.param.name);
    });

TEST(wipe_secret_copies, leaves_nothing_to_release_twice) {
    secret_copies copies{};
    wipe_secret_copies(&copies);
    EXPECT_EQ(nullptr, copies.block);
}

}  // namespace

}  // namespace belquin
