// SPDX-License-Identifier: MIT
#include "markdown_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

namespace {

// Tests the Markdown reader and its patterns on fixed input. A table of pattern, text and expected
// answer drives the matching test, and one small page serves both reader tests. That page holds a
// good table, a table with a short row and a code block, each under its own marker, so changing it
// affects both tests.
struct pattern_case {
    const char *pattern;
    const char *text;
    bool matches;
};

// "…" stands for any run of characters, the empty one included; the rest
// is taken as it is.
const pattern_case PATTERN_CASES[] = {
    {"status: 15", "status: 15", true},
    {"status: 15", "status: 150", false},
    {"time: … ms, status: 15", "time: 0.241 ms, status: 15", true},
    {"time: … ms, status: 15", "time: 0.241 ms, status: 150", false},
    {"time: 25… ms", "time: 2500.24 ms", true},
    {"time: 25… ms", "time: 0.25 ms", false},
    {"a…b…c", "abc", true},
    {"a…b…c", "acb", false},
    {"ab…ba", "aba", false},  // the two ends may not share a byte
    {"…", "", true},
    {"(…) x", "(12) x (13) x", true},
};

TEST(pattern_matches, takes_the_ellipsis_for_any_text) {
    for (const pattern_case &c : PATTERN_CASES) {
        EXPECT_EQ(pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
    // The octal escape ends after three digits, so the "E" stays a letter; a hexadecimal escape
    // would swallow it.
    EXPECT_TRUE(pattern_found_in("E=691", "\001E=691 R=1 C=00 V=3"));
    EXPECT_FALSE(pattern_found_in("E=648", "\001E=691 R=1 C=00 V=3"));
}

// "\\|" in the source is "\|" in the page, which keeps the pipe inside its cell. The block's
// marker line directly after "only one" also ends the short table.
const char PAGE[] =
    "Some text.\n"
    "\n"
    "<!-- checked: t -->\n"
    "| failure | answer | statsd |\n"
    "|---|---|---|\n"
    "| down | Access-Reject, `E=691` | `ntlm_auth.time:…\\|ms` `ntlm_auth.timeout:1\\|c` |\n"
    "| none | Access-Accept | nothing |\n"
    "\n"
    "<!-- checked: short -->\n"
    "| a | b |\n"
    "|---|---|\n"
    "| only one |\n"
    "<!-- checked: block -->\n"
    "```sh\n"
    "socat -u UDP-RECV:8125,bind=127.0.0.1 STDOUT\n"
    "```\n";

TEST(read_marked_table, reads_cells_and_their_code_spans) {
    markdown_table table;
    std::string error;
    ASSERT_TRUE(read_marked_table(PAGE, "<!-- checked: t -->", &table, &error)) << error;
    EXPECT_EQ(table.header, (std::vector<std::string>{"failure", "answer", "statsd"}));
    ASSERT_EQ(table.rows.size(), 2u);
    // The escaped pipes must come back plain, and two spans in one cell must stay separate and in
    // order.
    EXPECT_EQ(code_spans(table.rows[0][2]),
              (std::vector<std::string>{"ntlm_auth.time:…|ms", "ntlm_auth.timeout:1|c"}));
    EXPECT_EQ(code_spans(table.rows[0][1]), std::vector<std::string>{"E=691"});
    EXPECT_EQ(text_outside_code(table.rows[0][1]), "Access-Reject,");
    EXPECT_TRUE(code_spans(table.rows[1][2]).empty());
    // A double run holds single backticks, and the padding blanks are dropped.
    EXPECT_EQ(code_spans("`` a `b` c ``"), std::vector<std::string>{"a `b` c"});
}

TEST(read_marked_table, refuses_what_it_cannot_read_whole) {
    markdown_table table;
    std::string error;
    EXPECT_FALSE(read_marked_table(PAGE, "<!-- checked: short -->", &table, &error));
    // The short row has 1 cell against a header of 2, and the message must give that count.
    EXPECT_NE(error.find("1 cells"), std::string::npos) << error;
    EXPECT_FALSE(read_marked_table(PAGE, "<!-- checked: none -->", &table, &error));
    std::string block;
    // The fences and the "sh" are left out, while the line end is kept.
    ASSERT_TRUE(read_marked_block(PAGE, "<!-- checked: block -->", &block, &error)) << error;
    EXPECT_EQ(block, "socat -u UDP-RECV:8125,bind=127.0.0.1 STDOUT\n");
}

}  // namespace

}  // namespace test_support
