// SPDX-License-Identifier: MIT
#include "user_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ntlm_api {

namespace {

// Checks the table reader on text held in memory: read_text wraps a string in a FILE, so the tests
// run the same getline loop as a file on disk. They cover the accepted layouts and states, lookup
// by name, and the exact line number and reason given for a malformed table. Each table is built
// afresh, so no case sees another's accounts.
bool read_text(const char *text, user_table *users, std::string *error) {
    FILE *file = fmemopen(const_cast<char *>(text), strlen(text), "r");
    EXPECT_NE(file, nullptr);
    bool ok = read_user_table(file, users, error);
    fclose(file);
    return ok;
}

TEST(user_table, reads_accounts_states_comments_and_blank_lines) {
    // The bob line ends in \r\n: the \r must count as a blank, or the state would read "expired\r"
    // and be refused.
    const char *text =
        "# demo accounts\n"
        "alice secret\n"
        "\n"
        "   # indented comment\n"
        "\tbob \t pw2 \t expired\r\n"
        "carol pw3 locked\n"
        "dave pw4 disabled";  // no final line end
    user_table users;
    std::string error;
    ASSERT_TRUE(read_text(text, &users, &error)) << error;
    ASSERT_EQ(users.size(), 4U);

    const account_state expected[] = {account_state::active, account_state::expired,
                                      account_state::locked, account_state::disabled};
    // The table holds hashes only, so each password is hashed again for the comparison, in the
    // order of the lines.
    const char *const passwords[] = {"secret", "pw2", "pw3", "pw4"};
    for (size_t i = 0; i < users.size(); i++) {
        nt_hash hash{};
        ASSERT_TRUE(nt_password_hash(passwords[i], &hash));
        EXPECT_EQ(users[i].state, expected[i]) << users[i].name;
        EXPECT_EQ(users[i].hash, hash) << users[i].name;
    }
    EXPECT_EQ(users[1].name, "bob");
}

TEST(user_table, finds_names_regardless_of_ascii_case) {
    user_table users;
    std::string error;
    ASSERT_TRUE(read_text("Alice pw\nbob pw\n", &users, &error)) << error;
    const user_entry *found = find_user(users, "ALICE");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Alice");
    // One letter short and one letter over: neither a prefix nor a longer name may match.
    EXPECT_EQ(find_user(users, "alic"), nullptr);
    EXPECT_EQ(find_user(users, "alicee"), nullptr);
    EXPECT_EQ(find_user(users, ""), nullptr);
}

TEST(user_table, names_the_line_of_a_malformed_entry) {
    struct {
        const char *text;
        const char *error;
    } const cases[] = {
        {"alice\n", "1: missing password"},
        {"ok pw\nalice pw expired extra\n", "2: too many fields (passwords cannot hold blanks)"},
        {"alice pw frozen\n", "1: unknown state (expected expired, locked or disabled)"},
        {"alice pw Expired\n", "1: unknown state (expected expired, locked or disabled)"},
        {"alice \xC3\x28\n", "1: password is not valid UTF-8"},
        {"alice a\n# x\nALICE b\n", "3: user listed twice"},
    };
    for (const auto &c : cases) {
        user_table users;
        std::string error;
        EXPECT_FALSE(read_text(c.text, &users, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace

}  // namespace ntlm_api
