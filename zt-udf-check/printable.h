// SPDX-License-Identifier: MIT
// Texts from a configuration file or a datagram, written so that bytes a
// terminal would hide or act on (a carriage return from a DOS-edited file,
// a tab inside a value) become visible.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zt_check {

// Writes `length` bytes of `text`: \r, \n and \t as such, other control bytes
// and bytes from 0x7f on as \xNN, everything else unchanged.
void write_printable(FILE *out, const char *text, size_t length);

// The same between double quotes.
void write_quoted(FILE *out, const char *text, size_t length);

}  // namespace zt_check
