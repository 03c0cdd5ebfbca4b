// SPDX-License-Identifier: MIT
#include "zt_logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "table_in_use.h"
#include "udf_helpers.h"

namespace zt {
namespace {

using call = testing::sql_call;

// The table rows would walk now, as pointer and size.
std::pair<const destination_table *, int> table_in_use() {
    // The pin is held while records_len is read. After the unpin nothing here keeps the table in
    // place, so callers may compare the returned pointer but must not follow it.
    const table_pin pin = pin_destinations();
    // Without a table the pair is {nullptr, 0}, so two calls made before any load compare equal.
    if (pin.table == nullptr) {
        return {nullptr, 0};
    }
    const int records_len = pin.table->records_len;
    unpin_destinations(pin);
    return {pin.table, records_len};
}

TEST(zt_logger_init, refuses_wrong_argument_counts_with_the_servers_message) {
    const auto before = table_in_use();
    struct count_case {
        unsigned int count;
        const char *message;
    };
    // The minimum is tested before parity: 0 and 2 are even but get the "at least 3" text, while 4
    // passes the minimum, fails 4 % 2 and has its count printed. The spelling must match the
    // function's text exactly.
    const count_case cases[] = {
        {0, "LOGGER(): must have at least 3 args"},
        {1, "LOGGER(): must have at least 3 args"},
        {2, "LOGGER(): must have at least 3 args"},
        {4, "LOGGER(): expects an odd number of arguements 4"},
        {6, "LOGGER(): expects an odd number of arguements 6"},
        {12, "LOGGER(): expects an odd number of arguements 12"},
    };
    for (const count_case &c : cases) {
        call statement(std::vector<const char *>(c.count, "x"));
        char message[MYSQL_ERRMSG_SIZE];
        // Filled with 'z', the buffer holds no terminator, so the comparison below also depends on
        // the refusal writing its own.
        memset(message, 'z', sizeof message);
        EXPECT_EQ(zt_logger_init(&statement.init, &statement.udf_args, message), 1) << c.count;
        EXPECT_STREQ(message, c.message);
        // A refused statement is not prepared.
        for (const Item_result type : statement.types) {
            EXPECT_EQ(type, INT_RESULT);
        }
    }
    // The load runs only behind accepted counts: these calls left it alone.
    EXPECT_EQ(table_in_use(), before);
}

TEST(zt_logger_reload_init, refuses_any_argument) {
    for (unsigned int count : {1U, 2U, 3U}) {
        call statement(std::vector<const char *>(count, "x"));
        char message[MYSQL_ERRMSG_SIZE];
        memset(message, 'z', sizeof message);
        EXPECT_EQ(zt_logger_reload_init(&statement.init, &statement.udf_args, message), 1);
        EXPECT_EQ(std::string(message),
                  "zt_logger_reload(): takes no arguments, " + std::to_string(count) + " given");
    }
    call none({});
    char message[MYSQL_ERRMSG_SIZE] = "";
    EXPECT_EQ(zt_logger_reload_init(&none.init, &none.udf_args, message), 0);
    EXPECT_STREQ(message, "");
    // sql_call starts both flags as set, so zeros here show that prepare_reload ran.
    EXPECT_EQ(none.init.maybe_null, 0);
    EXPECT_EQ(none.init.const_item, 0);
}

TEST(zt_logger_init, accepts_odd_counts_from_three) {
    for (unsigned int count : {3U, 5U, 7U, 101U}) {
        call statement(std::vector<const char *>(count, "x"));
        char message[MYSQL_ERRMSG_SIZE] = "";
        // The check is called directly because an accepted zt_logger_init would go on to the
        // once-per-process configuration load.
        EXPECT_FALSE(refuse_argument_count(statement.udf_args, message)) << count;
        EXPECT_STREQ(message, "");
    }
}

TEST(zt_logger_init, asks_for_text_arguments_and_a_non_constant_result) {
    call statement({"radius", "count", "42", "when", "x"});
    // Also called without zt_logger_init, so nothing is loaded. The types start as INT_RESULT and
    // both flags as set, so each expectation below needs a write by this call.
    prepare_function(&statement.init, &statement.udf_args);
    for (const Item_result type : statement.types) {
        EXPECT_EQ(type, STRING_RESULT);
    }
    EXPECT_EQ(statement.init.maybe_null, 0);
    EXPECT_EQ(statement.init.const_item, 0);
}

}  // namespace
}  // namespace zt
