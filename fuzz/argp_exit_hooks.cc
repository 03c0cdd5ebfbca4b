// SPDX-License-Identifier: MIT
// Where the relay's option callback ends the run: argp_usage and
// argp_error print and exit in glibc. Here they only note that the run
// would have ended, so that one process can parse many command lines. The
// callback links to these before glibc's; argp's own calls inside glibc
// still go to glibc, which ARGP_NO_ERRS keeps quiet and ARGP_NO_EXIT alive.
#include "argp_exit_hooks.h"

#include <argp.h>

bool parser_ended_run = false;

// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" void argp_state_help(const struct argp_state * /*state*/, FILE * /*stream*/,
                                unsigned int flags) {
    if ((flags & (ARGP_HELP_EXIT_ERR | ARGP_HELP_EXIT_OK)) != 0) {
        parser_ended_run = true;
    }
}

extern "C" void argp_usage(const struct argp_state * /*state*/) {
    parser_ended_run = true;
}

extern "C" void argp_error(const struct argp_state * /*state*/, const char * /*format*/, ...) {
    parser_ended_run = true;
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
