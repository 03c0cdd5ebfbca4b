// SPDX-License-Identifier: MIT
// The ntlm_auth arguments that carry a login's secrets: --password,
// --challenge, --nt-response and --lm-response. The challenge and the
// responses are as good as the password to anyone who can try passwords
// offline. This one list keeps them out of the process list and out of the
// syslog result line.
#pragma once

#include <cstddef>

namespace belquin {

// How one element of an argument vector carries a secret. Names are
// compared case-sensitively, as ntlm_auth compares them.
enum secret_form {
    not_secret,
    secret_joined,  // "--password=VALUE": the value follows the "="
    secret_bare,    // "--password": the value is the next element
};

struct secret_match {
    secret_form form;
    size_t value_offset;  // where the value starts in a joined element
};

secret_match match_secret_argument(const char *element);

// How many elements, from this one on, the syslog result line leaves out:
// 0 for an element it logs; 1 for a joined secret; 2 for a bare secret and
// its value. Any element that merely begins with "--password" or
// "--challenge" also takes the element after it along, as the line has
// always done: behind FreeRADIUS's "--challenge=..." comes the NT-response.
int elements_left_out_of_log(const char *element);

// Copies of the elements that held secrets, which the program works on
// once the argument vector itself no longer shows them.
struct secret_copies {
    char *block;  // every copied element, one after the other; or nullptr
    size_t size;
};

// Points every element of argv that holds a secret value (a joined secret,
// or the element after a bare one) at a copy of itself, then overwrites
// the value in the argument vector's own memory, the text that ps and
// /proc/PID/cmdline show to every local user, with 'x'. Elements 1 to
// argc - 1 are looked at, before the option parser has seen them, so an
// option's value that looks like a secret is copied too; the program reads
// the same texts either way. Returns false, and changes nothing, when the
// copies cannot be allocated.
bool take_secrets_out_of_argument_vector(int argc, char **argv, secret_copies *copies);

// Overwrites the copies with zero bytes and releases them. Any text
// borrowed from them (a setting) is gone afterwards.
void wipe_secret_copies(secret_copies *copies);

}  // namespace belquin
