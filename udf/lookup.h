// SPDX-License-Identifier: MIT
// Syslog facility and priority names, looked up by the leading-part rule
// of destination lines: a value finds a name that begins with it.
#pragma once

#include <cstddef>

namespace zt {

struct lookup_row {
    const char *name;
    int code;
};

constexpr int FACILITY_ROWS = 25;
constexpr int PRIORITY_ROWS = 8;

// Sorted by name in ascending byte order; `_lookup` depends on it.
extern const lookup_row FACILITY_LOOKUP[FACILITY_ROWS];
extern const lookup_row PRIORITY_LOOKUP[PRIORITY_ROWS];

// Halving search over `table`. A row answers when its name begins with the
// first `length` bytes of `value` (strncmp bounded by the value), so the
// first probe that meets such a row decides: "auth" finds "authpriv".
// Returns the row's code, or -1.
int _lookup(  // the documented name of the tables' shared search
    const char *value, size_t length, const lookup_row *table, int rows);

int facility_lookup(const char *value, size_t length);
int priority_lookup(const char *value, size_t length);

}  // namespace zt
