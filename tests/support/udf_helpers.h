// SPDX-License-Identifier: MIT
// Helpers of the tests that link the plug-in's code (its unit tests and the
// checker's): buffers with a guard region, temporary configuration files, a
// loopback UDP listener that lives as long as a test's variable (over
// datagram_listener.h), the records the server hands to the entry points,
// and texts made of cut units. What cannot be set up fails the test through
// GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cef_reader.h"
#include "configuration.h"
#include "datagram_listener.h"
#include "files.h"
#include "udf_abi.h"

namespace zt::testing {

// A host name that never resolves and never leaves the machine: its first
// label is longer than the 63 bytes DNS allows, so the resolver refuses it
// before sending any query.
#define UNRESOLVABLE_HOST "x123456789x123456789x123456789x123456789x123456789x123456789xxxx.invalid"

// A buffer of `size` bytes followed by a guard region. Every byte starts as
// the guard byte, so a test can check that a formatter wrote exactly the
// bytes it reported and nothing after them.
struct guarded_buffer {
    explicit guarded_buffer(size_t size);
    char *data();
    std::string written(int64_t length) const;
    // True when no byte from `length` on (buffer tail and guard) was touched.
    bool untouched_from(int64_t length) const;

    size_t size;
    std::vector<char> bytes;
};

// A file under /tmp holding `content`, removed when the value goes. When it
// cannot be written the test fails and `path` may be empty.
struct temporary_file {
    explicit temporary_file(const std::string &content);
    ~temporary_file();
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    std::string path;
};

// A UDP socket bound to 127.0.0.1 on a port of the kernel's choice, read
// by the test itself. When it cannot be opened the test fails and `port`
// is 0.
struct udp_listener {
    udp_listener();
    ~udp_listener();
    udp_listener(const udp_listener &) = delete;
    udp_listener &operator=(const udp_listener &) = delete;

    // Waits up to `timeout_ms` for the next datagram; false when none came.
    bool receive(std::string *datagram, int timeout_ms = 2000) const;

    test_support::datagram_listener socket;
    int port;
};

// The records the server hands to the entry points for one statement with
// these argument texts (a null text is SQL NULL), every argument typed as
// an integer and the result as nullable and constant until an init says
// otherwise.
struct sql_call {
    explicit sql_call(const std::vector<const char *> &texts);
    sql_call(const sql_call &) = delete;
    sql_call &operator=(const sql_call &) = delete;

    std::vector<const char *> args;
    std::vector<unsigned long> lengths;
    std::vector<Item_result> types;
    UDF_ARGS udf_args{};
    UDF_INIT init{};
};

// The namespaces of the records, in table order.
std::vector<std::string> namespaces_of(const configuration *records, int records_len);

// Texts made of units that a cut keeps whole or leaves out: escape pairs
// and UTF-8 characters. Other bytes (stray continuation bytes, 0xC0, 0xC1,
// 0xF5 to 0xFF) stand as units of their own, so a cut may fall after any.
struct unit_case {
    const char *title;
    std::vector<std::string> raw;      // the units as a key or value gives them
    std::vector<std::string> escaped;  // the same units in CEF text
};

// Escape pairs, characters of 2, 3 and 4 bytes, invalid bytes and their
// mixtures, each between a plain "a" and a plain "z".
const std::vector<unit_case> &unit_cases();

std::string joined(const std::vector<std::string> &units);

// As many whole units from the start as fit in `room` bytes, joined.
std::string whole_units_within(const std::vector<std::string> &units, size_t room);

// A loopback UDP port where nothing listens.
int unused_udp_port();

using test_support::open_descriptor_count;

}  // namespace zt::testing
