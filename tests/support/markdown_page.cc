// SPDX-License-Identifier: MIT
#include "markdown_page.h"

#include "files.h"

namespace test_support {

namespace {

// Pulls tables and code blocks out of Markdown text and matches strings against patterns with "…"
// in them. The two readers split the page into lines, find the marker and parse what follows it.
// code_spans and text_outside_code then divide a cell between them, both using each_code_span, so
// they agree on where a span begins and ends. The patterns go to pattern_matches, which cuts them
// at each "…" and looks for the pieces in order.
constexpr const char *ANY_TEXT = "\xE2\x80\xA6";  // "…"

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The line after the marker's, or lines.size() when the marker is missing.
size_t after_marker(const std::vector<std::string> &lines, const std::string &marker) {
    // The whole trimmed line must equal the marker, and the first such line wins. A missing marker
    // yields lines.size(), which makes both readers fail with their own error.
    for (size_t i = 0; i < lines.size(); i++) {
        if (trimmed(lines[i]) == marker) {
            return i + 1;
        }
    }
    return lines.size();
}

// A table row's cells: split at every "|" not written "\|".
std::vector<std::string> cells_of(const std::string &line) {
    std::string row = trimmed(line);
    if (!row.empty() && row.front() == '|') {
        row.erase(0, 1);
    }
    // The closing "|" is dropped unless a backslash makes it part of the last cell. The outer
    // pipes must go before the split, or they would add empty cells at both ends.
    if (!row.empty() && row.back() == '|' && (row.size() < 2 || row[row.size() - 2] != '\\')) {
        row.pop_back();
    }
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 0; i < row.size(); i++) {
        // The escaped pair becomes a plain "|" and both characters are consumed: "| x | a\|b |"
        // gives "x" and "a|b".
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += '|';
            i++;
        } else if (row[i] == '|') {
            cells.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    // No pipe follows the last cell, so it is added here. An empty row therefore still gives one
    // empty cell.
    cells.push_back(trimmed(cell));
    return cells;
}

size_t backtick_run(const std::string &text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] == '`') {
        end++;
    }
    return end - at;
}

// Calls found(start, length, content) for each code span of `text`.
template <typename visit>
void each_code_span(const std::string &text, visit found) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '`') {
            i++;
            continue;
        }
        const size_t run = backtick_run(text, i);
        size_t close = i + run;
        // Only a run as long as the opening one closes the span; others are skipped whole. In "``
        // a `b` c ``" the opening run is 2, the single backticks at 5 and 7 are passed over, and
        // the span closes at 11.
        while (close < text.size()) {
            close = text.find('`', close);
            if (close == std::string::npos || backtick_run(text, close) == run) {
                break;
            }
            close += backtick_run(text, close);
        }
        if (close == std::string::npos || close >= text.size()) {
            return;  // an unclosed run is text
        }
        std::string content = text.substr(i + run, close - i - run);
        // One blank on each side is taken off, which lets a span begin or end with a backtick.
        // Content made only of blanks stays as it is.
        if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
            content.find_first_not_of(' ') != std::string::npos) {
            content = content.substr(1, content.size() - 2);
        }
        found(i, close + run - i, content);
        i = close + run;
    }
}

// A pattern with n ellipses gives n + 1 pieces, some perhaps empty: "…" gives two empty ones. A
// single piece thus means there was no ellipsis.
std::vector<std::string> pieces_of(const std::string &pattern) {
    std::vector<std::string> pieces;
    size_t start = 0;
    const std::string any = ANY_TEXT;
    for (size_t at = pattern.find(any); at != std::string::npos; at = pattern.find(any, start)) {
        pieces.push_back(pattern.substr(start, at - start));
        start = at + any.size();
    }
    pieces.push_back(pattern.substr(start));
    return pieces;
}

}  // namespace

bool read_marked_table(const std::string &page, const std::string &marker, markdown_table *table,
                       std::string *error) {
    const std::vector<std::string> lines = lines_of(page);
    size_t i = after_marker(lines, marker);
    while (i < lines.size() && trimmed(lines[i]).empty()) {
        i++;
    }
    // At least one more line must follow the header. rfind with position 0 looks only at the start
    // of the line, so this asks whether it begins with "|".
    if (i + 1 >= lines.size() || trimmed(lines[i]).rfind('|', 0) != 0) {
        *error = "no table after " + marker;
        return false;
    }
    table->header = cells_of(lines[i]);
    table->rows.clear();
    // Starts two lines on, past the header and the separator line below it. The first line that
    // does not begin with "|" ends the table.
    for (i += 2; i < lines.size() && trimmed(lines[i]).rfind('|', 0) == 0; i++) {
        table->rows.push_back(cells_of(lines[i]));
        if (table->rows.back().size() != table->header.size()) {
            *error = "a row of the table after " + marker + " has " +
                     std::to_string(table->rows.back().size()) + " cells, its header " +
                     std::to_string(table->header.size()) + ": " + lines[i];
            return false;
        }
    }
    return true;
}

bool read_marked_block(const std::string &page, const std::string &marker, std::string *block,
                       std::string *error) {
    const std::vector<std::string> lines = lines_of(page);
    size_t i = after_marker(lines, marker);
    // Unlike the table reader, this passes over any text between the marker and the opening fence.
    // The fence may carry a language, as in "```sh".
    while (i < lines.size() && trimmed(lines[i]).rfind("```", 0) != 0) {
        i++;
    }
    block->clear();
    for (i++; i < lines.size() && trimmed(lines[i]).rfind("```", 0) != 0; i++) {
        *block += lines[i] + "\n";
    }
    // Reached when the marker, the opening fence or the closing fence is missing. In the last case
    // block already holds the lines read so far.
    if (i >= lines.size()) {
        *error = "no code block after " + marker;
        return false;
    }
    return true;
}

std::vector<std::string> code_spans(const std::string &cell) {
    std::vector<std::string> spans;
    each_code_span(cell,
                   [&](size_t, size_t, const std::string &content) { spans.push_back(content); });
    return spans;
}

std::string text_outside_code(const std::string &cell) {
    std::string text;
    size_t next = 0;
    each_code_span(cell, [&](size_t start, size_t length, const std::string &) {
        // Copies the text between the previous span's end and this one's start; the return line
        // adds what follows the last span.
        text += cell.substr(next, start - next);
        next = start + length;
    });
    return trimmed(text + cell.substr(next));
}

bool pattern_matches(const std::string &pattern, const std::string &text) {
    const std::vector<std::string> pieces = pieces_of(pattern);
    if (pieces.size() == 1) {
        return text == pattern;
    }
    const std::string &first = pieces.front();
    const std::string &last = pieces.back();
    // The size check keeps the two ends from sharing bytes: "ab…ba" needs at least 4, so "aba"
    // fails although it begins with "ab" and ends with "ba".
    if (text.size() < first.size() + last.size() || text.compare(0, first.size(), first) != 0 ||
        text.compare(text.size() - last.size(), last.size(), last) != 0) {
        return false;
    }
    // With "…" only, the leftmost place of each middle piece is as good as
    // any: a later one leaves no more room for the pieces after it.
    size_t at = first.size();
    const size_t end = text.size() - last.size();
    for (size_t i = 1; i + 1 < pieces.size(); i++) {
        const size_t found = text.find(pieces[i], at);
        // A middle piece must end before the last piece begins. For "a…b…b" on "ab", end is 1 and
        // the only "b" would end at 2, so there is no match.
        if (found == std::string::npos || found + pieces[i].size() > end) {
            return false;
        }
        at = found + pieces[i].size();
    }
    return true;
}

bool pattern_found_in(const std::string &pattern, const std::string &text) {
    // An ellipsis on each side lets any text, or none, surround the pattern.
    return pattern_matches(std::string(ANY_TEXT) + pattern + ANY_TEXT, text);
}

}  // namespace test_support
