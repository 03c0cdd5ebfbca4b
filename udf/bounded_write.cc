#include "bounded_write.h"

#include <cstdio>
#include <cstring>

namespace zt {

size_t write_bytes(char *out, size_t room, const char *text, size_t length) {
    const size_t count = length < room ? length : room;
    if (count != 0) {
        memcpy(out, text, count);
    }
    return count;
}

size_t write_decimal(char *out, size_t room, int value) {
    char digits[16];
    const int length = snprintf(digits, sizeof digits, "%d", value);
    return write_bytes(out, room, digits, static_cast<size_t>(length));
}

}  // namespace zt
