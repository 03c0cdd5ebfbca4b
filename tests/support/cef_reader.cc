// SPDX-License-Identifier: MIT
#include "cef_reader.h"

#include <cstdio>

namespace zt::testing {

// Reads CEF text back into header fields and key/value pairs, compares the pairs with those sent,
// and works out where an event may be cut. parse_cef() runs parse_header() and then
// parse_extension() on the rest; the first fault ends the parse with its reason in parsed->error.
// In the other direction, event_cut_points() builds the escaped text from escaped_units() and
// records the allowed ends, from which cut_within() picks one for a size limit.
// compare_with_sent() accepts a last value that was cut short.
std::string printable(const std::string &text) {
    std::string out;
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (code < 0x20 || code >= 0x7f || byte == '\\' || byte == '"') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "<%02x>", code);
            out += escaped;
        } else {
            out += byte;
        }
    }
    return out;
}

namespace {

// Length of the UTF-8 sequence that a lead byte promises. ASCII, stray continuation bytes and
// bytes that cannot lead a valid sequence, such as 0xC0 or 0xF5, count as 1.
size_t announced_sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
}

bool is_key_character(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '_' || byte == '.';
}

// Undoes the extension escaping of a value that the scan found well formed.
std::string unescaped_value(const std::string &raw) {
    std::string value;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '\\') {
            value += raw[i];
            continue;
        }
        // Reading one byte further needs no bounds check, because parse_extension() has already
        // rejected a backslash at the end of the text.
        const char next = raw[++i];
        value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return value;
}

// "" when `key` is a key a CEF parser takes, else why not.
std::string key_fault(const std::string &key) {
    if (key.empty()) {
        return "an empty key";
    }
    for (const char byte : key) {
        if (!is_key_character(byte)) {
            return "key \"" + printable(key) + "\" holds a byte keys cannot hold";
        }
    }
    return "";
}

// Splits the header at its seven bars; `*rest` is what follows them.
bool parse_header(const std::string &text, parsed_cef *parsed, std::string *rest) {
    if (text.rfind("CEF:", 0) != 0) {
        parsed->error = "no \"CEF:\" at the start";
        return false;
    }
    std::string field;
    size_t i = 4;
    // The loop stops just past the seventh bar, so later bars belong to the extension and need no
    // escape.
    for (; i < text.size() && parsed->header.size() < 7; i++) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '|')) {
                parsed->error = "a backslash in the header escapes neither \"\\\" nor \"|\"";
                return false;
            }
            // Taking the escaped byte here keeps it from acting as a separator: "a\|b|" gives the
            // single field "a|b".
            field += text[++i];
        } else if (text[i] == '|') {
            parsed->header.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    if (parsed->header.size() < 7) {
        parsed->error = "the header ends before its seventh \"|\"";
        return false;
    }
    *rest = text.substr(i);
    return true;
}

// A value may hold spaces but no bare "=", so each unescaped "=" marks the next key and closes the
// pair before it. In "a=1 2 b=3" the "=" at 7 looks back to the space at 5, which gives a the
// value "1 2" and makes b the next key; the end of the text then closes b with "3".
bool parse_extension(const std::string &extension, parsed_cef *parsed) {
    if (extension.empty()) {
        return true;
    }
    const size_t first_equals = extension.find('=');
    if (first_equals == std::string::npos) {
        parsed->error = "no \"=\" after the first key";
        return false;
    }
    std::string key = extension.substr(0, first_equals);
    size_t value_start = first_equals + 1;
    // The extra pass at i == size closes the last pair, which has no "=" after it.
    for (size_t i = value_start; i <= extension.size(); i++) {
        if (i < extension.size() && extension[i] == '\\') {
            const char next = i + 1 < extension.size() ? extension[i + 1] : '\0';
            if (next != '\\' && next != '=' && next != 'n' && next != 'r') {
                parsed->error = "a backslash in a value escapes nothing a value escapes";
                return false;
            }
            // Skips the escaped byte, so that "\=" does not end the value.
            i++;
            continue;
        }
        const bool at_end = i == extension.size();
        if (!at_end && extension[i] != '=') {
            continue;
        }
        // The value ends at the end, or at the space before the next key.
        size_t value_end = i;
        std::string next_key;
        if (!at_end) {
            const size_t space = extension.rfind(' ', i);
            // A space before value_start lies outside this value, so no new key can begin there:
            // "a=b=c" fails at its second "=".
            if (space == std::string::npos || space < value_start) {
                parsed->error = "an \"=\" inside a value";
                return false;
            }
            value_end = space;
            next_key = extension.substr(space + 1, i - space - 1);
        }
        // A key is checked when its value closes, so "a=1 =2" stores a first and then fails on the
        // empty key.
        if (const std::string fault = key_fault(key); !fault.empty()) {
            parsed->error = fault;
            return false;
        }
        parsed->extension.emplace_back(
            key, unescaped_value(extension.substr(value_start, value_end - value_start)));
        key = next_key;
        value_start = i + 1;
    }
    return true;
}

}  // namespace

// Splits a value into the pieces a cut must not divide: an escape pair or a whole UTF-8 character.
// Joined together they are the escaped value.
std::vector<std::string> escaped_units(const std::string &raw) {
    std::vector<std::string> units;
    for (size_t i = 0; i < raw.size();) {
        const char byte = raw[i];
        if (byte == '\\' || byte == '=') {
            units.push_back(std::string("\\") + byte);
        } else if (byte == '\n' || byte == '\r') {
            units.emplace_back(byte == '\n' ? "\\n" : "\\r");
        } else {
            size_t length = 1;
            const size_t announced = announced_sequence_length(static_cast<unsigned char>(byte));
            // A broken sequence ends at the first byte that is not a continuation: 0xE2 0x82
            // followed by "A" gives a two-byte unit, then "A".
            while (length < announced && i + length < raw.size() &&
                   (static_cast<unsigned char>(raw[i + length]) & 0xC0U) == 0x80U) {
                length++;
            }
            units.push_back(raw.substr(i, length));
            i += length;
            continue;
        }
        i++;
    }
    return units;
}

// After a failure, parsed keeps the fields and pairs read before the fault.
parsed_cef parse_cef(const std::string &text) {
    parsed_cef parsed;
    std::string extension;
    parsed.ok = parse_header(text, &parsed, &extension) && parse_extension(extension, &parsed);
    return parsed;
}

std::string compare_with_sent(const cef_pairs &got, const cef_pairs &sent) {
    // Fewer pairs than were sent is no fault, since a cut event loses pairs from its end.
    if (got.size() > sent.size()) {
        return std::to_string(got.size()) + " pairs read, only " + std::to_string(sent.size()) +
               " sent";
    }
    for (size_t i = 0; i < got.size(); i++) {
        const auto &[key, value] = got[i];
        const auto &[sent_key, sent_value] = sent[i];
        const std::string where = "pair " + std::to_string(i + 1) + ": ";
        if (key != sent_key) {
            return where + "key \"" + printable(key) + "\", sent \"" + printable(sent_key) + "\"";
        }
        const bool last = i + 1 == got.size();
        // An empty value does not count as a beginning; it passes only if the sent value is empty
        // too.
        const bool beginning = !value.empty() && sent_value.rfind(value, 0) == 0;
        if (value != sent_value && !(last && beginning)) {
            return where + "value \"" + printable(value) + "\", sent \"" + printable(sent_value) +
                   "\"";
        }
    }
    return "";
}

// With a header of 10 bytes and the pair a, "x=", the ends are 10, 13 and 15: after the header,
// after "a=x" and after the escaped "=". There is none at 12, so a cut never leaves a key without
// its value.
cut_points event_cut_points(const std::string &header, const cef_pairs &pairs) {
    cut_points event{header, {header.size()}};
    for (const auto &[key, value] : pairs) {
        event.text += (event.text.size() > header.size() ? " " : "") + key + "=";
        const std::vector<std::string> units = escaped_units(value);
        // An empty value has no units, so the end after "key=" is recorded here.
        if (units.empty()) {
            event.ends.push_back(event.text.size());
        }
        for (const std::string &unit : units) {
            event.text += unit;
            event.ends.push_back(event.text.size());
        }
    }
    return event;
}

// The ends ascend, so the last one that fits is the longest cut: ends 10, 13 and 15 with room 14
// give 13 bytes. If even the header does not fit, the whole header is returned, longer than room.
// event.ends must not be empty.
std::string cut_within(const cut_points &event, size_t room) {
    size_t end = event.ends.front();
    for (const size_t candidate : event.ends) {
        if (candidate <= room) {
            end = candidate;
        }
    }
    return event.text.substr(0, end);
}

}  // namespace zt::testing
