// SPDX-License-Identifier: MIT
#include "transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

class write_callback_test : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(response_buffer_init(&buffer));
    }
    void TearDown() override {
        response_buffer_release(&buffer);
    }
    response_buffer buffer{};
};

TEST_F(write_callback_test, starts_as_empty_text) {
    EXPECT_EQ(0U, buffer.size);
    EXPECT_STREQ("", buffer.memory);
}

TEST_F(write_callback_test, appends_pieces_and_keeps_zero_byte) {
    char first[] = "{\"ok\":";
    char empty[] = "";
    char second[] = "true}";
    EXPECT_EQ(6U, write_callback(first, 1, 6, &buffer));
    EXPECT_EQ(0U, write_callback(empty, 1, 0, &buffer));
    EXPECT_EQ(5U, write_callback(second, 5, 1, &buffer));
    EXPECT_EQ(11U, buffer.size);
    EXPECT_STREQ("{\"ok\":true}", buffer.memory);
}

TEST_F(write_callback_test, holds_zero_bytes_of_the_body) {
    char piece[] = {'a', '\0', 'b'};
    EXPECT_EQ(3U, write_callback(piece, 1, 3, &buffer));
    EXPECT_EQ(3U, buffer.size);
    EXPECT_EQ(std::string("a\0b\0", 4), std::string(buffer.memory, 4));
}

struct oversize_case {
    const char *name;
    size_t size;
    size_t nmemb;
};

class write_callback_oversize_test : public write_callback_test,
                                     public testing::WithParamInterface<oversize_case> {};

TEST_P(write_callback_oversize_test, reports_out_of_memory_and_drops_buffer) {
    char piece[] = "ab";
    ASSERT_EQ(2U, write_callback(piece, 1, 2, &buffer));
    testing::internal::CaptureStdout();
    size_t taken = write_callback(piece, GetParam().size, GetParam().nmemb, &buffer);
    EXPECT_EQ("Not enough memory (realloc returned NULL)\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0U, taken);
    EXPECT_EQ(nullptr, buffer.memory);
}

INSTANTIATE_TEST_SUITE_P(pieces, write_callback_oversize_test,
                         testing::Values(oversize_case{"realloc_refuses", 1, SIZE_MAX / 2},
                                         oversize_case{"new_size_wraps_around", 1, SIZE_MAX - 2},
                                         oversize_case{"piece_size_wraps_around", 2,
                                                       SIZE_MAX / 2 + 1}),
                         [](const testing::TestParamInfo<oversize_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
