// SPDX-License-Identifier: MIT
#include "lookup.h"

#include <cstring>

namespace zt {

// Rows must stay sorted by name in strncmp's byte order, because _lookup discards half the range
// at each miss and could pass over a misplaced row.
const lookup_row FACILITY_LOOKUP[FACILITY_ROWS] = {
    {"auth", 4},      {"authpriv", 10},     {"console", 14}, {"cron", 9},    {"daemon", 3},
    {"ftp", 11},      {"kern", 0},          {"kernel", 0},   {"local0", 16}, {"local1", 17},
    {"local2", 18},   {"local3", 19},       {"local4", 20},  {"local5", 21}, {"local6", 22},
    {"local7", 23},   {"lpr", 6},           {"mail", 2},     {"news", 7},    {"ntp", 12},
    {"security", 13}, {"solaris-cron", 15}, {"syslog", 5},   {"user", 1},    {"uucp", 8},
};

const lookup_row PRIORITY_LOOKUP[PRIORITY_ROWS] = {
    {"alert", 1}, {"crit", 2}, {"debug", 7},  {"emerg", 0},
    {"err", 3},   {"info", 6}, {"notice", 5}, {"warning", 4},
};

int _lookup(  // the documented name of the tables' shared search
    const char *value, size_t length, const lookup_row *table, int rows) {
    int start = 0;
    int count = rows;
    while (count != 0) {
        const int probe = start + count / 2;
        // Only length bytes are compared, so value needs no terminator and a leading part of a
        // name matches: "warn" is tried against err, notice and then warning, giving 4.
        const int order = strncmp(value, table[probe].name, length);
        if (order == 0) {
            return table[probe].code;
        }
        if (order > 0) {
            start = probe + 1;
            // The probed row is dropped before halving: of 8 rows probed at index 4, (8 - 1) / 2 =
            // 3 remain above it.
            count--;
        }
        count /= 2;
    }
    return -1;
}

int facility_lookup(const char *value, size_t length) {
    return _lookup(value, length, FACILITY_LOOKUP, FACILITY_ROWS);
}

int priority_lookup(const char *value, size_t length) {
    return _lookup(value, length, PRIORITY_LOOKUP, PRIORITY_ROWS);
}

}  // namespace zt
