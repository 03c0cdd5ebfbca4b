// SPDX-License-Identifier: MIT
// Reads a configuration file line by line through the logger's own line
// reader and explains every line; builds the very table the library builds.
#pragma once

#include <cstdio>

#include "configuration.h"

namespace zt_check {

struct check_summary {
    int lines;
    int accepted_lines;
    int records;
    int read_error;  // error number when reading stopped early, else 0
};

// Explains each line of `file` on `out` and appends the records of accepted
// lines to `records`/`records_len`, in file order. Comment lines are told
// in one line after the others.
void check_configuration(FILE *file, FILE *out, zt::configuration **records, int *records_len,
                         check_summary *summary);

}  // namespace zt_check
