// SPDX-License-Identifier: MIT
// Traps of a line that the library accepts: it loads, but does not do what
// its author most likely meant. Each becomes one line starting "warning:".
#pragma once

#include <cstddef>
#include <cstdio>

#include "configuration.h"

namespace zt_check {

// The least room a destination's frame and CEF header should leave for an
// event's key/value pairs.
constexpr size_t MIN_PAIR_ROOM = 64;

// Writes a "warning:" line for each trap of an accepted line: a key found
// inside another key's value or word, an empty value, a namespace with
// spaces at its ends or control bytes, namespaces of the line where one
// begins another, host_syslog or app_syslog texts that collectors misread,
// headers that leave less than MIN_PAIR_ROOM bytes for pairs, and a
// collector at the broadcast or the unspecified address. `line` is the
// line without its newline; `added` its `count` records, `to` its
// collector. Returns the number of warnings written.
int warn_about_line(FILE *out, const char *line, size_t length, const zt::configuration *added,
                    int count, const zt::collector &to);

}  // namespace zt_check
