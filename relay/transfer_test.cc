// SPDX-License-Identifier: MIT
#include "transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace belquin {

namespace {

// Checks how write_callback collects a reply body: joining pieces, keeping the zero byte, stopping
// at REPLY_BODY_LIMIT and giving up when memory runs out. The fixture hands each test a freshly
// initialised buffer and releases it afterwards, and the parameterised oversize tests inherit
// that. The out-of-memory case uses no fixture: it builds its own buffer in a death test's child,
// because it caps and fills that process's whole address space.
class write_callback_buffer : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(response_buffer_init(&buffer));
    }
    void TearDown() override {
        response_buffer_release(&buffer);
    }
    response_buffer buffer{};
};

TEST_F(write_callback_buffer, starts_as_empty_text) {
    EXPECT_EQ(0U, buffer.size);
    EXPECT_STREQ("", buffer.memory);
}

// The length is size times nmemb whichever factor carries it: 1 * 6, then 5 * 1, giving 11. The
// empty piece returns 0, which is its full length and so no refusal.
TEST_F(write_callback_buffer, appends_pieces_and_keeps_zero_byte) {
    char first[] = "{\"ok\":";
    char empty[] = "";
    char second[] = "true}";
    EXPECT_EQ(6U, write_callback(first, 1, 6, &buffer));
    EXPECT_EQ(0U, write_callback(empty, 1, 0, &buffer));
    EXPECT_EQ(5U, write_callback(second, 5, 1, &buffer));
    EXPECT_EQ(11U, buffer.size);
    EXPECT_STREQ("{\"ok\":true}", buffer.memory);
}

TEST_F(write_callback_buffer, holds_zero_bytes_of_the_body) {
    char piece[] = {'a', '\0', 'b'};
    EXPECT_EQ(3U, write_callback(piece, 1, 3, &buffer));
    EXPECT_EQ(3U, buffer.size);
    EXPECT_EQ(std::string("a\0b\0", 4), std::string(buffer.memory, 4));
}

// The limit is inclusive: with 1 byte held, 65535 more just fit, and the zero byte lands at index
// 65536, outside the counted size.
TEST_F(write_callback_buffer, takes_a_body_up_to_the_limit) {
    std::string piece(REPLY_BODY_LIMIT - 1, 'b');
    char first[] = "a";
    EXPECT_EQ(1U, write_callback(first, 1, 1, &buffer));
    EXPECT_EQ(piece.size(), write_callback(piece.data(), 1, piece.size(), &buffer));
    EXPECT_EQ(REPLY_BODY_LIMIT, buffer.size);
    EXPECT_EQ('\0', buffer.memory[REPLY_BODY_LIMIT]);
}

struct oversize_case {
    const char *name;
    size_t held;  // bytes taken before the piece
    size_t size;
    size_t nmemb;
};

class write_callback_oversize : public write_callback_buffer,
                                public testing::WithParamInterface<oversize_case> {};

TEST_P(write_callback_oversize, refuses_past_the_limit_and_says_so) {
    std::string held(GetParam().held, 'h');
    ASSERT_EQ(held.size(), write_callback(held.data(), 1, held.size(), &buffer));
    // Only two bytes back the piece, whatever length the case claims, so the refusal must come
    // before anything is copied from it.
    std::string piece(2, 'p');
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    size_t taken = write_callback(piece.data(), GetParam().size, GetParam().nmemb, &buffer);
    EXPECT_EQ("Error: the reply body is longer than 65536 bytes; nothing of it is printed.\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0U, taken);
    // A refusal over the limit leaves the earlier bytes in place, unlike a failed allocation,
    // which drops the buffer.
    EXPECT_EQ(held, std::string(buffer.memory, buffer.size));
}

// The last two cases guard the arithmetic: 2 held + (SIZE_MAX - 2) + 1 would wrap to a new size of
// 0, and 2 * (SIZE_MAX / 2 + 1) wraps to a piece length of 0, which would look like an empty
// piece.
INSTANTIATE_TEST_SUITE_P(
    pieces, write_callback_oversize,
    testing::Values(oversize_case{"one_byte_over", REPLY_BODY_LIMIT, 1, 1},
                    oversize_case{"last_piece_over", REPLY_BODY_LIMIT - 1, 1, 2},
                    oversize_case{"first_piece_over", 0, REPLY_BODY_LIMIT + 1, 1},
                    oversize_case{"realloc_would_refuse", 2, 1, SIZE_MAX / 2},
                    oversize_case{"new_size_wraps_around", 2, 1, SIZE_MAX - 2},
                    oversize_case{"piece_size_wraps_around", 2, 2, SIZE_MAX / 2 + 1}),
    [](const testing::TestParamInfo<oversize_case> &param_info) {
        return std::string(param_info.param.name);
    });

// Caps the address space a little above what the process uses and fills
// it, so that the next allocation fails for real; then lets a piece well
// within the limit arrive. Runs in a death test's child, which exits with
// 0 when the buffer was dropped and the piece refused.
[[noreturn]] void write_with_memory_used_up() {
    response_buffer buffer{};
    char first[] = "ab";
    if (!response_buffer_init(&buffer) || write_callback(first, 1, 2, &buffer) != 2) {
        _exit(2);
    }
    // The message goes to standard output; the death test reads stderr.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Unbuffered, because _exit flushes no stdio buffer and the message would be lost.
    setvbuf(stdout, nullptr, _IONBF, 0);
    char statm[64] = {};
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, statm, sizeof statm - 1) <= 0) {
        _exit(3);
    }
    close(fd);
    // The first field of statm is the total program size in pages; strtol stops at the space after
    // it.
    long pages = strtol(statm, nullptr, 10);
    rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                 (rlim_t{8} << 20U);
    struct rlimit limit {
        cap, cap
    };
    setrlimit(RLIMIT_AS, &limit);
    // Each block points at the one before: the compiler may not drop
    // allocations whose results are kept.
    void *chain = nullptr;
    // Halving from 1 MiB down to pointer size also uses up the small gaps that larger requests
    // cannot fill.
    for (size_t size = size_t{1} << 20U; size >= sizeof chain; size /= 2) {
        for (void *block = malloc(size); block != nullptr; block = malloc(size)) {
            *static_cast<void **>(block) = chain;
            chain = block;
        }
    }
    // Static, so the piece needs no heap; 2 + 32768 bytes stay under the limit, leaving allocation
    // as the only reason to refuse.
    static char piece[32768];
    size_t taken = write_callback(piece, 1, sizeof piece, &buffer);
    _exit(taken == 0 && buffer.memory == nullptr && chain != nullptr ? 0 : 1);
}

TEST(write_callback_death, out_of_memory_within_the_limit_drops_the_buffer) {
    EXPECT_EXIT(write_with_memory_used_up(), testing::ExitedWithCode(0),
                "^Not enough memory \\(realloc returned NULL\\)\n$");
}

}  // namespace

}  // namespace belquin
