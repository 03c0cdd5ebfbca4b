// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "udf_helpers.h"

namespace zt {
namespace {

// Checks the facility and priority searches against tables of values and expected codes, one
// parameterized suite for each. The cases are grouped as full names, leading parts of names, and
// values that must find nothing. Many short values fit several rows, so their expected codes
// record which row the search probes first; adding or moving a row can change them even if the
// tables stay sorted. The last tests cover the length limit, a zero byte inside the value, and the
// sort order that the search relies on.
struct lookup_case {
    const char *value;
    int code;  // -1: not found
};

// GoogleTest uses this to describe a failing case, with the value and the code it should have
// found.
std::ostream &operator<<(std::ostream &out, const lookup_case &c) {
    return out << '"' << testing::printable(c.value) << "\" -> " << c.code;
}

// A value equals a row when the row's name begins with it, and the halving
// search stops at the first probe that is equal, so these answers follow
// from the probe order, not from the closest name.
class facility_lookup_table : public ::testing::TestWithParam<lookup_case> {};
// A fixture of its own keeps the priority cases apart, since both suites take the same parameter
// type.
class priority_lookup_table : public ::testing::TestWithParam<lookup_case> {};

// The length excludes the terminator. Counting it would make the comparison exact and break every
// case with a leading part.
TEST_P(facility_lookup_table, answers_as_the_probe_order_decides) {
    EXPECT_EQ(facility_lookup(GetParam().value, strlen(GetParam().value)), GetParam().code);
}

TEST_P(priority_lookup_table, answers_as_the_probe_order_decides) {
    EXPECT_EQ(priority_lookup(GetParam().value, strlen(GetParam().value)), GetParam().code);
}

// A name that is also the start of another fits both rows: "kern" matches "kern" and "kernel",
// which share code 0. The reverse fails, as "kernel" does not match the shorter row.
INSTANTIATE_TEST_SUITE_P(
    full_names, facility_lookup_table,
    ::testing::Values(lookup_case{"auth", 10},  // the probe meets "authpriv" first
                      lookup_case{"authpriv", 10}, lookup_case{"console", 14},
                      lookup_case{"cron", 9}, lookup_case{"daemon", 3}, lookup_case{"ftp", 11},
                      lookup_case{"kern", 0}, lookup_case{"kernel", 0}, lookup_case{"local0", 16},
                      lookup_case{"local1", 17}, lookup_case{"local2", 18},
                      lookup_case{"local3", 19}, lookup_case{"local4", 20},
                      lookup_case{"local5", 21}, lookup_case{"local6", 22},
                      lookup_case{"local7", 23}, lookup_case{"lpr", 6}, lookup_case{"mail", 2},
                      lookup_case{"news", 7}, lookup_case{"ntp", 12}, lookup_case{"security", 13},
                      lookup_case{"solaris-cron", 15}, lookup_case{"syslog", 5},
                      lookup_case{"user", 1}, lookup_case{"uucp", 8}));

// The empty value matches every row, so it gets the first one probed: "local4", thirteenth of the
// 25 names in order, code 20. The same probe answers "l" and "local". For "c" the search meets
// "cron" (9) before "console" (14), although "console" sorts first; "co" rules out "cron" and gets
// 14.
INSTANTIATE_TEST_SUITE_P(
    leading_parts, facility_lookup_table,
    ::testing::Values(
        lookup_case{"", 20}, lookup_case{"a", 10}, lookup_case{"authpri", 10}, lookup_case{"c", 9},
        lookup_case{"cro", 9}, lookup_case{"co", 14}, lookup_case{"consol", 14},
        lookup_case{"d", 3}, lookup_case{"daemo", 3}, lookup_case{"f", 11}, lookup_case{"ft", 11},
        lookup_case{"k", 0}, lookup_case{"ker", 0}, lookup_case{"kerne", 0}, lookup_case{"l", 20},
        lookup_case{"local", 20}, lookup_case{"lp", 6}, lookup_case{"m", 2}, lookup_case{"mai", 2},
        lookup_case{"n", 12}, lookup_case{"nt", 12}, lookup_case{"ne", 7}, lookup_case{"new", 7},
        lookup_case{"s", 5}, lookup_case{"sy", 5}, lookup_case{"syslo", 5}, lookup_case{"se", 13},
        lookup_case{"securit", 13}, lookup_case{"so", 15}, lookup_case{"solaris-cro", 15},
        lookup_case{"u", 8}, lookup_case{"uuc", 8}, lookup_case{"us", 1}, lookup_case{"use", 1}));

// A value longer than the name never matches: "authprivate" begins with "authpriv", but the name
// must begin with the value, not the other way round. Case counts, and a trailing tab is part of
// the value.
INSTANTIATE_TEST_SUITE_P(not_found, facility_lookup_table,
                         ::testing::Values(lookup_case{"local8", -1}, lookup_case{"local5x", -1},
                                           lookup_case{"LOCAL5", -1}, lookup_case{"panic", -1},
                                           lookup_case{"authprivate", -1},
                                           lookup_case{"local5\t", -1}));

// All eight names, so each row is shown to be reachable by its own full text.
INSTANTIATE_TEST_SUITE_P(full_names, priority_lookup_table,
                         ::testing::Values(lookup_case{"alert", 1}, lookup_case{"crit", 2},
                                           lookup_case{"debug", 7}, lookup_case{"emerg", 0},
                                           lookup_case{"err", 3}, lookup_case{"info", 6},
                                           lookup_case{"notice", 5}, lookup_case{"warning", 4}));

// With eight rows there are two middle ones; the 3 for the empty value shows that "err", the
// fifth, is probed first. That is also why "e" gives 3, while "em" excludes "err" and reaches
// "emerg" (0).
INSTANTIATE_TEST_SUITE_P(
    leading_parts, priority_lookup_table,
    ::testing::Values(lookup_case{"", 3}, lookup_case{"e", 3}, lookup_case{"er", 3},
                      lookup_case{"em", 0}, lookup_case{"emer", 0}, lookup_case{"a", 1},
                      lookup_case{"aler", 1}, lookup_case{"c", 2}, lookup_case{"cri", 2},
                      lookup_case{"d", 7}, lookup_case{"debu", 7}, lookup_case{"i", 6},
                      lookup_case{"inf", 6}, lookup_case{"n", 5}, lookup_case{"notic", 5},
                      lookup_case{"w", 4}, lookup_case{"warn", 4}, lookup_case{"warnin", 4}));

// Common long spellings are refused: "error" goes on past the end of "err", whereas "warn" is
// accepted because "warning" goes on past it.
INSTANTIATE_TEST_SUITE_P(not_found, priority_lookup_table,
                         ::testing::Values(lookup_case{"error", -1}, lookup_case{"critical", -1},
                                           lookup_case{"emergency", -1}, lookup_case{"panic", -1},
                                           lookup_case{"INFO", -1}, lookup_case{"info\t", -1}));

TEST(lookup, reads_only_the_given_length_of_the_value) {
    // The value is a slice of a configuration line: what follows it belongs
    // to the next key and must not take part in the comparison.
    const char line[] = "local5 priority=info";
    EXPECT_EQ(facility_lookup(line, 6), 21);
    // One byte fewer turns an exact name into a leading part, and the answer moves from "local5"
    // (21) to the first probed row, "local4" (20).
    EXPECT_EQ(facility_lookup(line, 5), 20);  // "local"
    // One byte more takes in the space, which no name contains, so the caller must cut the value
    // before the separator.
    EXPECT_EQ(facility_lookup(line, 7), -1);  // "local5 "
}

// The length passed is 6, yet the comparison stops where both the value and the name "info" have
// their zero byte, so the "x" is never compared.
TEST(lookup, a_zero_byte_ends_the_value) {
    const char value[] = {'i', 'n', 'f', 'o', '\0', 'x'};
    EXPECT_EQ(priority_lookup(value, sizeof value), 6);
}

// A table out of order would make the halving search discard the half that holds the answer.
// Strictly less also rules out duplicate names, and the index is printed to locate the offending
// pair.
TEST(lookup, tables_are_sorted_by_name) {
    for (int i = 1; i < FACILITY_ROWS; i++) {
        EXPECT_LT(strcmp(FACILITY_LOOKUP[i - 1].name, FACILITY_LOOKUP[i].name), 0) << i;
    }
    for (int i = 1; i < PRIORITY_ROWS; i++) {
        EXPECT_LT(strcmp(PRIORITY_LOOKUP[i - 1].name, PRIORITY_LOOKUP[i].name), 0) << i;
    }
}

}  // namespace
}  // namespace zt
