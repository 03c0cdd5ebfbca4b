// SPDX-License-Identifier: MIT
#include "line_warnings.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "address.h"
#include "cef.h"
#include "configuration.h"
#include "printable.h"
#include "row.h"
#include "syslog_frame.h"

namespace zt_check {

namespace {

// Every key the library looks for, "=" included.
const char *const KEYS[] = {"type=",       "facility=", "priority=", "host_syslog=", "app_syslog=",
                            "version_zt=", "host=",     "port=",     "timestamp=",   "namespaces="};

const char NAMESPACES_KEY[] = "namespaces=";

// "Mmm dd hh:mm:ss" in front of the host when frames carry the time.
constexpr size_t TIMESTAMP_LENGTH = zt::RFC3164_TIMESTAMP_SIZE - 1;

bool is_control(char byte) {
    const auto code = static_cast<unsigned char>(byte);
    return code < 0x20 || code == 0x7f;
}

bool holds_any(const char *text, size_t length, const char *bytes) {
    for (size_t i = 0; i < length; i++) {
        if (is_control(text[i]) || strchr(bytes, text[i]) != nullptr) {
            return true;
        }
    }
    return false;
}

const char *find_in_line(const char *line, size_t length, const char *text) {
    return static_cast<const char *>(memmem(line, length, text, strlen(text)));
}

// The space-separated word of the line around `at`.
void write_word_around(FILE *out, const char *line, size_t length, const char *at) {
    const char *start = at;
    while (start > line && start[-1] != ' ') {
        start--;
    }
    const char *end = at;
    while (end < line + length && *end != ' ') {
        end++;
    }
    write_quoted(out, start, static_cast<size_t>(end - start));
}

// A key is meant where a word starts, before the namespace list that takes
// the rest of the line. The library takes its first occurrence wherever it
// is: inside another word or value, or inside that list.
int warn_about_keys(FILE *out, const char *line, size_t length) {
    int warnings = 0;
    const char *list = find_in_line(line, length, NAMESPACES_KEY);
    for (const char *key : KEYS) {
        const char *found = find_in_line(line, length, key);
        if (found == nullptr) {
            continue;
        }
        zt::key_value value;
        zt::find_key(line, length, key, &value);
        const bool inside_word = found > line && found[-1] != ' ';
        const bool inside_list = list != nullptr && found > list;
        if (inside_word || inside_list) {
            fprintf(out, "warning: \"%s\" is first found inside ", key);
            if (inside_word) {
                write_word_around(out, line, length, found);
            } else {
                fputs("the \"namespaces=\" list", out);
            }
            fputs(", and the value there, ", out);
            write_quoted(out, value.text, value.length);
            fputs(", is the one used\n", out);
            warnings++;
        } else if (value.length == 0 && strcmp(key, NAMESPACES_KEY) != 0) {
            fprintf(out, "warning: \"%s\" has an empty value\n", key);
            warnings++;
        }
    }
    return warnings;
}

int warn_about_namespace_ends(FILE *out, const zt::configuration *added, int count) {
    int warnings = 0;
    for (int i = 0; i < count; i++) {
        const char *name = added[i].namespace_;
        const size_t length = strlen(name);
        const bool spaced = length > 0 && (name[0] == ' ' || name[length - 1] == ' ');
        const bool control = std::any_of(name, name + length, is_control);
        if (!spaced && !control) {
            continue;
        }
        fputs("warning: namespace ", out);
        write_quoted(out, name, length);
        fputs(spaced ? " begins or ends with a space: a call that names it without one does not "
                       "reach it\n"
                     : " holds a control byte, which goes raw into the event's name\n",
              out);
        warnings++;
    }
    return warnings;
}

// A call for a namespace matches every record whose namespace begins with
// it: where one namespace of a line begins another, such a call sends two
// datagrams to the one collector. In sorted order, the namespaces that
// begin with one follow it directly.
int warn_about_namespace_overlaps(FILE *out, const zt::configuration *added, int count) {
    std::vector<const char *> names;
    names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        names.push_back(added[i].namespace_);
    }
    std::sort(names.begin(), names.end(),
              [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    int warnings = 0;
    const auto same_as_before = [&names](size_t i) {
        return i > 0 && strcmp(names[i], names[i - 1]) == 0;
    };
    for (size_t i = 0; i < names.size(); i++) {
        if (same_as_before(i)) {
            continue;  // told with its first occurrence
        }
        const size_t length = strlen(names[i]);
        for (size_t j = i + 1; j < names.size() && strncmp(names[i], names[j], length) == 0; j++) {
            if (j > i + 1 && same_as_before(j)) {
                continue;
            }
            fputs("warning: namespace ", out);
            write_quoted(out, names[i], length);
            if (strcmp(names[i], names[j]) == 0) {
                fputs(" is listed twice", out);
            } else {
                fputs(" begins namespace ", out);
                write_quoted(out, names[j], strlen(names[j]));
            }
            fputs(": a call for ", out);
            write_quoted(out, names[i], length);
            fputs(" sends this collector two datagrams\n", out);
            warnings++;
        }
    }
    return warnings;
}

int warn_about_frame_texts(FILE *out, const zt::syslog_header &frame) {
    int warnings = 0;
    if (holds_any(frame.host, strlen(frame.host), " |")) {
        fputs("warning: host_syslog ", out);
        write_quoted(out, frame.host, strlen(frame.host));
        fputs(
            " holds a \"|\", a space or a control byte: collectors take the sender's address "
            "for the host and this text for the program\n",
            out);
        warnings++;
    }
    if (holds_any(frame.app, strlen(frame.app), ":[] ")) {
        fputs("warning: app_syslog ", out);
        write_quoted(out, frame.app, strlen(frame.app));
        fputs(
            " holds a \":\", \"[\", \"]\", a space or a control byte: collectors lose or misread "
            "the process id\n",
            out);
        warnings++;
    }
    return warnings;
}

// The bytes a namespace takes as the event's name: "\" and "|" escaped.
size_t escaped_name_length(const char *name) {
    size_t length = 0;
    for (const char *byte = name; *byte != '\0'; byte++) {
        length += *byte == '\\' || *byte == '|' ? 2 : 1;
    }
    return length;
}

// The frame's head, the CEF header with the longest namespace as its name
// and "|0|": what every event of the line carries before its pairs.
int warn_about_header_room(FILE *out, const zt::configuration *added, int count) {
    const zt::configuration &first = added[0];
    char cef_head[zt::CEF_TEXT_SIZE];
    const auto cef_head_length =
        static_cast<size_t>(zt::format_cef_head(first.cef, cef_head, sizeof cef_head));
    const char *longest = added[0].namespace_;
    for (int i = 1; i < count; i++) {
        if (escaped_name_length(added[i].namespace_) > escaped_name_length(longest)) {
            longest = added[i].namespace_;
        }
    }
    const size_t headers = first.syslog.frame_head_length +
                           (first.rfc3164_timestamp ? TIMESTAMP_LENGTH : 0) + cef_head_length +
                           escaped_name_length(longest) + std::strlen("|0|");
    const size_t room = headers < zt::DATAGRAM_BUFFER_SIZE ? zt::DATAGRAM_BUFFER_SIZE - headers : 0;
    if (room >= MIN_PAIR_ROOM) {
        return 0;
    }
    fprintf(out,
            "warning: the frame and CEF header take %zu of the datagram's %zu bytes (with "
            "namespace ",
            headers, zt::DATAGRAM_BUFFER_SIZE);
    write_quoted(out, longest, strlen(longest));
    fprintf(out, "), leaving %zu for key/value pairs\n", room);
    return 1;
}

// Addresses that take the datagram but reach no collector: the limited
// broadcast address, to which every send fails (EACCES, the socket may not
// broadcast), and the unspecified address, which Linux takes for this host.
int warn_about_address(FILE *out, const zt::collector &to) {
    if (to.state != zt::collector_ready) {
        return 0;
    }
    char address[ADDRESS_TEXT_SIZE];
    address_text(to.addr, to.addrlen, address);
    if (to.addr.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&to.addr);
        if (v4->sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
            fprintf(out,
                    "warning: collector %s is the broadcast address: every send fails (Permission "
                    "denied), and the events are counted as failed\n",
                    address);
            return 1;
        }
        if (v4->sin_addr.s_addr == htonl(INADDR_ANY)) {
            fprintf(out,
                    "warning: collector %s is the unspecified address: Linux sends its datagrams "
                    "to this host itself\n",
                    address);
            return 1;
        }
    } else if (to.addr.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&to.addr);
        if (IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr)) {
            fprintf(out,
                    "warning: collector %s is the unspecified address: Linux sends its datagrams "
                    "to this host itself\n",
                    address);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int warn_about_line(FILE *out, const char *line, size_t length, const zt::configuration *added,
                    int count, const zt::collector &to) {
    int warnings = warn_about_keys(out, line, length);
    warnings += warn_about_namespace_ends(out, added, count);
    warnings += warn_about_namespace_overlaps(out, added, count);
    warnings += warn_about_frame_texts(out, added[0].syslog);
    warnings += warn_about_header_room(out, added, count);
    warnings += warn_about_address(out, to);
    return warnings;
}

}  // namespace zt_check
