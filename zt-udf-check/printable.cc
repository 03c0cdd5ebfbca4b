// SPDX-License-Identifier: MIT
#include "printable.h"

namespace zt_check {

// Makes raw bytes visible one at a time, so a two-byte UTF-8 "é" comes out as \xc3\xa9.
void write_printable(FILE *out, const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        // Where char is signed, 0xc3 would be negative and print as \xffffffc3 without this cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            fputs("\\r", out);
        } else if (byte == '\n') {
            fputs("\\n", out);
        } else if (byte == '\t') {
            fputs("\\t", out);
        } else if (byte < 0x20 || byte >= 0x7f) {
            fprintf(out, "\\x%02x", byte);
        } else {
            fputc(byte, out);
        }
    }
}

void write_quoted(FILE *out, const char *text, size_t length) {
    fputc('"', out);
    write_printable(out, text, length);
    fputc('"', out);
}

}  // namespace zt_check
