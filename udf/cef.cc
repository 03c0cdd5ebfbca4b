#include "cef.h"

#include <climits>

#include "bounded_write.h"

namespace zt {

namespace {

// Header escaping over at most `max_length` bytes, stopping at a zero byte:
// the event name is a counted text that may still end early in a zero.
size_t escape_header_text(char *buffer, size_t size, const char *text, size_t max_length) {
    size_t written = 0;
    for (size_t i = 0; i < max_length && text[i] != '\0'; i++) {
        const char byte = text[i];
        if (byte == '\\' || byte == '|') {
            if (size - written < 2) {
                break;
            }
            buffer[written++] = '\\';
            buffer[written++] = byte;
        } else {
            if (written == size) {
                break;
            }
            buffer[written++] = byte;
        }
    }
    return written;
}

// The letter written after the backslash, or 0 when the byte goes as it is.
char extension_escape(char byte) {
    switch (byte) {
        case '\\':
            return '\\';
        case '=':
            return '=';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        default:
            return 0;
    }
}

size_t write_separator(char *out, size_t room, char separator) {
    return write_bytes(out, room, &separator, 1);
}

// SQL NULL arrives as a null pointer whose length entry means nothing.
int32_t counted_length(const char *text, unsigned long length) {
    if (text == nullptr) {
        return 0;
    }
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

}  // namespace

int64_t format_cef_header(char *buffer, size_t size, const char *text) {
    return static_cast<int64_t>(escape_header_text(buffer, size, text, SIZE_MAX));
}

int64_t format_cef_value(char *buffer, size_t size, const char *text, int32_t length) {
    size_t written = 0;
    for (int32_t i = 0; i < length; i++) {
        const char escape = extension_escape(text[i]);
        if (escape != 0) {
            if (size - written < 2) {
                break;
            }
            buffer[written++] = '\\';
            buffer[written++] = escape;
        } else {
            if (written == size) {
                break;
            }
            buffer[written++] = text[i];
        }
    }
    return static_cast<int64_t>(written);
}

int64_t format_cef(const cef_header *header, char *buffer, size_t size, const char *name,
                   unsigned long name_length, const char *const *args, const unsigned long *lengths,
                   int32_t count) {
    size_t pos = 0;
    pos += write_bytes(buffer + pos, size - pos, "CEF:", 4);
    pos += write_decimal(buffer + pos, size - pos, header->cef_version);
    pos += write_separator(buffer + pos, size - pos, '|');
    const char *const fields[] = {header->vendor, header->product, header->version,
                                  header->event_class_id};
    for (const char *field : fields) {
        pos += format_cef_header(buffer + pos, size - pos, field);
        pos += write_separator(buffer + pos, size - pos, '|');
    }
    if (name != nullptr) {
        pos += escape_header_text(buffer + pos, size - pos, name, name_length);
    }
    pos += write_separator(buffer + pos, size - pos, '|');
    pos += write_decimal(buffer + pos, size - pos, header->severity);
    pos += write_separator(buffer + pos, size - pos, '|');
    for (int32_t i = 0; i + 1 < count && pos < size; i += 2) {
        if (i > 0) {
            pos += write_separator(buffer + pos, size - pos, ' ');
        }
        pos += format_cef_value(buffer + pos, size - pos, args[i],
                                counted_length(args[i], lengths[i]));
        pos += write_separator(buffer + pos, size - pos, '=');
        pos += format_cef_value(buffer + pos, size - pos, args[i + 1],
                                counted_length(args[i + 1], lengths[i + 1]));
    }
    return static_cast<int64_t>(pos);
}

}  // namespace zt
