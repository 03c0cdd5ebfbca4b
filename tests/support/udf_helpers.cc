// SPDX-License-Identifier: MIT
#include "udf_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "ports.h"

namespace zt::testing {

namespace {

// Gives the plug-in's tests their surroundings: buffers that reveal stray writes, files and
// sockets tied to a variable's life, argument records as the server would pass them, and sample
// texts with the expected result of a cut. A set-up failure is recorded without leaving the
// constructor, so the object still exists and its destructor still runs. The cut helpers work on
// lists of units, so a test can compute what a shortened text must be without parsing it.
constexpr size_t GUARD_SIZE = 64;
constexpr char GUARD_BYTE = static_cast<char>(0xA5);

}  // namespace

// A size of 10 makes 74 bytes, all holding the guard value, so an overrun of up to 64 bytes lands
// in memory the buffer owns and can be seen.
guarded_buffer::guarded_buffer(size_t buffer_size)
    : size(buffer_size), bytes(buffer_size + GUARD_SIZE, GUARD_BYTE) {}

char *guarded_buffer::data() {
    return bytes.data();
}

std::string guarded_buffer::written(int64_t length) const {
    // The limit includes the guard, so a reported length a little over the size still shows what
    // was written. For size 10, 74 is accepted, while 75 or -1 gives a text that names the bad
    // length.
    if (length < 0 || static_cast<size_t>(length) > bytes.size()) {
        return "<bad length " + std::to_string(length) + ">";
    }
    return std::string(bytes.data(), static_cast<size_t>(length));
}

bool guarded_buffer::untouched_from(int64_t length) const {
    // A length outside the buffer counts as touched, so a check on it fails. A length equal to the
    // whole buffer leaves nothing to compare and gives true.
    if (length < 0 || static_cast<size_t>(length) > bytes.size()) {
        return false;
    }
    for (size_t i = static_cast<size_t>(length); i < bytes.size(); i++) {
        if (bytes[i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

temporary_file::temporary_file(const std::string &content)
    : path(test_support::make_temp_file("/tmp/zt_udf_test_XXXXXX")) {
    // A test that cannot have its file fails here, and the empty path
    // makes whatever reads it fail too.
    if (path.empty() || !test_support::write_file(path, content)) {
        ADD_FAILURE() << "cannot write a temporary file under /tmp: " << strerror(errno);
    }
}

temporary_file::~temporary_file() {
    // An empty path means that no file was made, so there is nothing to remove.
    if (!path.empty()) {
        unlink(path.c_str());
    }
}

udp_listener::udp_listener() : port(0) {
    std::string error;
    if (!test_support::open_udp_listener(&socket, test_support::listener_options{}, &error)) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1: " << error;
    }
    // The port is known only once the socket has been opened, so it is copied here and not in the
    // initialiser.
    port = socket.port;
}

udp_listener::~udp_listener() {
    test_support::close_listener(&socket);
}

bool udp_listener::receive(std::string *datagram, int timeout_ms) const {
    return test_support::receive_datagram(socket, datagram, timeout_ms);
}

// Only the pointers are copied, so the texts must outlive this object.
sql_call::sql_call(const std::vector<const char *> &texts) : args(texts) {
    for (const char *text : texts) {
        // A null argument gets a length of 99 rather than 0, so the length does not reveal it:
        // code under test has to look at the pointer.
        lengths.push_back(text != nullptr ? strlen(text) : 99);
        types.push_back(INT_RESULT);
    }
    // The record points into the vectors, so it is filled only after the loop, when no push_back
    // can move their storage any more. Adding an argument later would leave these pointers stale.
    udf_args.arg_count = static_cast<unsigned int>(args.size());
    udf_args.arg_type = types.data();
    udf_args.args = const_cast<char **>(args.data());
    udf_args.lengths = lengths.data();
    init.maybe_null = 1;
    init.const_item = 1;
}

std::vector<std::string> namespaces_of(const configuration *records, int records_len) {
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(records_len));
    for (int i = 0; i < records_len; i++) {
        // Each name becomes a string of its own, so the result stays valid after the records are
        // gone.
        names.emplace_back(records[i].namespace_);
    }
    return names;
}

int unused_udp_port() {
    return test_support::free_udp_port();
}

const std::vector<unit_case> &unit_cases() {
    // Built once, on the first call; the reference returned stays valid for later calls. In each
    // case the raw and escaped lists have equal length, and the units at the same index belong
    // together.
    static const std::vector<unit_case> CASES = {
        {"escape pair", {"a", "=", "z"}, {"a", "\\=", "z"}},
        {"escaped backslashes in a run",
         {"a", "\\", "\\", "\\", "z"},
         {"a", "\\\\", "\\\\", "\\\\", "z"}},
        {"escaped line ends", {"a", "\n", "\r", "z"}, {"a", "\\n", "\\r", "z"}},
        {"2-byte character", {"a", "\xc3\xa9", "z"}, {"a", "\xc3\xa9", "z"}},
        {"3-byte character", {"a", "\xe2\x82\xac", "z"}, {"a", "\xe2\x82\xac", "z"}},
        {"4-byte character", {"a", "\xf0\x9f\x98\x80", "z"}, {"a", "\xf0\x9f\x98\x80", "z"}},
        {"characters side by side",
         {"a", "\xc3\xa9", "\xe2\x82\xac", "\xc3\xa9", "z"},
         {"a", "\xc3\xa9", "\xe2\x82\xac", "\xc3\xa9", "z"}},
        {"character, then escape pair", {"a", "\xc3\xa9", "=", "z"}, {"a", "\xc3\xa9", "\\=", "z"}},
        {"continuation bytes without a lead",
         {"a", "\x80", "\xbf", "\xa9", "\xa9", "z"},
         {"a", "\x80", "\xbf", "\xa9", "\xa9", "z"}},
        {"a character, then a stray continuation byte",
         {"a", "\xc3\xa9", "\xa9", "z"},
         {"a", "\xc3\xa9", "\xa9", "z"}},
        {"0xC0, 0xC1, 0xF5 and 0xFF lead nothing",
         {"a", "\xc0", "\x80", "\xc1", "\xbf", "\xf5", "\x80", "\xff", "\x80", "z"},
         {"a", "\xc0", "\x80", "\xc1", "\xbf", "\xf5", "\x80", "\xff", "\x80", "z"}},
        // A sequence broken off in the text is as whole as it gets.
        {"lead byte before a plain byte", {"a", "\xe2", "b", "z"}, {"a", "\xe2", "b", "z"}},
        {"3-byte sequence broken after 2 bytes",
         {"a", "\xe2\x82", "b", "z"},
         {"a", "\xe2\x82", "b", "z"}},
        {"lead byte before a character",
         {"a", "\xe2", "\xc3\xa9", "z"},
         {"a", "\xe2", "\xc3\xa9", "z"}},
        {"lead byte before an escape pair", {"a", "\xc3", "=", "z"}, {"a", "\xc3", "\\=", "z"}},
    };
    return CASES;
}

std::string joined(const std::vector<std::string> &units) {
    std::string text;
    for (const std::string &unit : units) {
        text += unit;
    }
    return text;
}

std::string whole_units_within(const std::vector<std::string> &units, size_t room) {
    std::string text;
    for (const std::string &unit : units) {
        // The first unit that does not fit ends the text, even if a later one would fit. With the
        // units "a", "\=" and "z", room for 2 bytes gives "a" and not "az"; room for 3 gives
        // "a\=".
        if (text.size() + unit.size() > room) {
            break;
        }
        text += unit;
    }
    return text;
}

}  // namespace zt::testing
