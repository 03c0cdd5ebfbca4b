// SPDX-License-Identifier: MIT
// Reads a configuration file line by line through the logger's own line
// reader, resolves its host names as a load does (all at once, within the
// load's deadline) and explains every line; builds the very draft of the
// table the library builds.
#pragma once

#include <cstdio>

#include "configuration.h"

namespace zt_check {

struct check_summary {
    int lines;
    int accepted_lines;
    int waiting_lines;  // accepted, but their host did not resolve
    int records;
    int unused_lines;  // neither accepted nor a comment or a short line
    int warnings;      // "warning:" lines written
    int read_error;    // error number when reading stopped early, else 0
};

// Explains each line of `file` on `out` and leaves the draft of the table
// in `draft`, in file order. Comment lines are told in one line after the
// others.
void check_configuration(FILE *file, FILE *out, zt::table_draft *draft, check_summary *summary);

}  // namespace zt_check
