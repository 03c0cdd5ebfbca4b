// SPDX-License-Identifier: MIT
// Reading CEF events as collectors' CEF parsers read them, and where an
// event that does not fit may be cut: shared by the plug-in's unit tests
// and the tests that run real collectors. Needs nothing but the standard
// library.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zt::testing {

// `text` with control bytes, backslashes and quotes written as "<hex>", so
// that test names stay plain.
std::string printable(const std::string &text);

// The units that `raw`, a key or value, becomes in CEF text: escape pairs
// for backslash, "=", line feed and carriage return, whole UTF-8
// sequences, and single bytes otherwise.
std::vector<std::string> escaped_units(const std::string &raw);

using cef_pairs = std::vector<std::pair<std::string, std::string>>;

// A CEF event as a strict CEF parser reads it: the header split at "|"
// without a backslash before it and unescaped; the extension read pair by
// pair, a key made of letters, digits, "_" and "." up to its "=", a value
// up to the next " key=" with "\\", "\=", "\n" and "\r" undone. A key
// of other bytes, a stray "=" in a value or any other escape rejects the
// event, as collectors' CEF parsers do.
struct parsed_cef {
    bool ok = false;
    std::string error;                // why the event was rejected
    std::vector<std::string> header;  // version, vendor, product, device version,
                                      // class, name, severity
    cef_pairs extension;
};
parsed_cef parse_cef(const std::string &text);

// "" when `got`, read from a datagram, is what was sent: the first of the
// `sent` pairs, in order and whole, except that the last may be a
// non-empty beginning of its value. Otherwise what is wrong.
std::string compare_with_sent(const cef_pairs &got, const cef_pairs &sent);

// An event's CEF text in full and where a cut may end it: after the header,
// after a whole pair, or inside a value after its first unit, between
// units. Keys must hold key bytes only.
struct cut_points {
    std::string text;
    std::vector<size_t> ends;  // ascending
};
cut_points event_cut_points(const std::string &header, const cef_pairs &pairs);

// The longest of `event`'s texts that ends where a cut may end within
// `room` bytes (at least the header's).
std::string cut_within(const cut_points &event, size_t room);

}  // namespace zt::testing
