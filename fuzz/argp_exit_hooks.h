// SPDX-License-Identifier: MIT
// Stand-ins for the argp calls that end a run from inside the option
// callback; see argp_exit_hooks.cc.
#pragma once

// Set when the callback asked argp for a usage or error exit; the fuzz
// target clears it before each parse.
extern bool parser_ended_run;
