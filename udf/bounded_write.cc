// SPDX-License-Identifier: MIT
#include "bounded_write.h"

namespace zt {

size_t write_decimal(char *out, size_t room, int value) {
    // Digits are made from the end; snprintf would cost more than the rest
    // of the event's formatting together.
    char digits[12];
    char *start = digits + sizeof digits;
    unsigned int magnitude =
        value < 0 ? 0U - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        *--start = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--start = '-';
    }
    return write_bytes(out, room, start, static_cast<size_t>(digits + sizeof digits - start));
}

}  // namespace zt
