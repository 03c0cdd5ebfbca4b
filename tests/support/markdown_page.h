// SPDX-License-Identifier: MIT
// The parts of a documentation page that tests hold the system to: a table
// or a code block that follows a marker line ("<!-- checked: NAME -->"),
// and the patterns written in a table's cells as code spans, in which "…"
// stands for any run of characters (a time, a process id).
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct markdown_table {
    std::vector<std::string> header;
    // The cells as written, blanks around them trimmed and "\|" read as "|".
    std::vector<std::vector<std::string>> rows;
};

// The table that begins on the first line after `marker` (a line of its
// own); false with *error when there is none or a row has another number
// of cells than the header.
bool read_marked_table(const std::string &page, const std::string &marker, markdown_table *table,
                       std::string *error);

// The text of the first fenced code block after `marker`.
bool read_marked_block(const std::string &page, const std::string &marker, std::string *block,
                       std::string *error);

// The code spans of a cell, in order: the patterns it holds.
std::vector<std::string> code_spans(const std::string &cell);

// A cell's text with its code spans left out: what it says of the patterns.
std::string text_outside_code(const std::string &cell);

// Whether `text` as a whole matches `pattern`.
bool pattern_matches(const std::string &pattern, const std::string &text);

// Whether some part of `text` matches `pattern`.
bool pattern_found_in(const std::string &pattern, const std::string &text);

}  // namespace test_support
