// SPDX-License-Identifier: MIT
// Command line of the relay: its own options, the bounds on the positional
// arguments, and the split that finds the ntlm_auth-style arguments.
#pragma once

#include <argp.h>

namespace belquin {

// Settings of one run. The texts are borrowed from the elements of the
// process's argument vector (or from the copies that stand in for elements
// that held secrets) or from fixed defaults, so they live until the run
// ends.
struct arguments {
    int insecure;
    int nostatsd;
    int noresolv;
    int log;
    int facility;  // in the shifted form openlog() takes: local5 is 168
    int level;
    const char *host;
    const char *port;
    const char *api_host;
    const char *api_port;
    const char *connector_id;
    int tls;             // reach the API by https
    const char *cacert;  // CA certificates to trust instead of the system's, or nullptr
};

// The argument vector seen from the split element on: element 0 is the
// split element, elements 1 to count - 1 are the pass-through arguments.
struct split_arguments {
    int count;
    char **vector;
};

// Keys of the options that have no short form.
inline constexpr int KEY_CACERT = 0x100;

// The parser's tables, by the names the relay's documentation gives them:
// lower case, unlike other constants.
extern const char doc[];
extern const char args_doc[];
extern const struct argp_option options[];
extern const struct argp argp;

// The values every run starts from, before the options are parsed.
arguments default_arguments();

// The argp callback; reaches the arguments record through state->input.
error_t parse_opt(int key, char *arg, struct argp_state *state);

// Splits the vector that argp has reordered at the first element after the
// program name that begins with "--"; without one, the whole vector is kept.
split_arguments split_at_first_long(int argc, char **argv);

}  // namespace belquin
