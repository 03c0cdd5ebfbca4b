// SPDX-License-Identifier: MIT
#include "wiping_allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>

namespace belquin {

namespace {

// What a block freed by wiping_free held cannot be read back here; the
// integration tests scan a whole run's memory for the secrets instead.
// The blocks come from wiping_realloc itself, so that the static analyser
// sees them handed back to it.
char *block_holding(const char *text) {
    auto *block = static_cast<char *>(wiping_realloc(nullptr, 256));
    if (block != nullptr) {
        snprintf(block, 256, "%s", text);
    }
    return block;
}

TEST(wiping_realloc, grows_into_a_new_block_with_the_contents) {
    char *block = block_holding("NT_KEY: 0123456");
    ASSERT_NE(nullptr, block);
    size_t room = malloc_usable_size(block);
    char *grown = static_cast<char *>(wiping_realloc(block, room + 4096));
    ASSERT_NE(nullptr, grown);
    EXPECT_STREQ("NT_KEY: 0123456", grown);
    EXPECT_GE(malloc_usable_size(grown), room + 4096);
    wiping_free(grown);
}

TEST(wiping_realloc, keeps_a_block_that_has_room_and_never_shrinks_it) {
    char *block = block_holding("password");
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(block, wiping_realloc(block, 200));
    EXPECT_EQ(block, wiping_realloc(block, 1));
    EXPECT_EQ(block, wiping_realloc(block, malloc_usable_size(block)));
    EXPECT_STREQ("password", block);
    wiping_free(block);
}

TEST(wiping_realloc, without_memory_leaves_the_old_block_as_it_was) {
    char *block = block_holding("challenge");
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(nullptr, wiping_realloc(block, SIZE_MAX / 2));
    EXPECT_STREQ("challenge", block);
    wiping_free(block);
}

TEST(wiping_realloc, acts_as_malloc_and_free_at_the_ends) {
    void *block = wiping_realloc(nullptr, 100);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(nullptr, wiping_realloc(block, 0));
    wiping_free(nullptr);
}

}  // namespace

}  // namespace belquin
