// SPDX-License-Identifier: MIT
// Words for what the logger's line reader did with one configuration line.
// The library itself keeps quiet about a line it drops; an administrator
// needs the reason.
#pragma once

#include <cstddef>
#include <cstdio>

#include "configuration.h"

namespace zt_check {

// Writes "line NUMBER: " and the outcome of `report` for `line` (as the file
// gave it, newline included), with the reason for a skipped or dropped line.
// For an accepted line `added` points at the report.records_added records
// the reader appended and `to` at its collector, resolved or waiting for
// its host; the line's traps follow as "warning:" lines (line_warnings.h).
// Returns the number of "warning:" lines written.
int explain_line(FILE *out, int number, const char *line, size_t length,
                 const zt::line_report &report, const zt::configuration *added,
                 const zt::collector *to);

}  // namespace zt_check
