// SPDX-License-Identifier: MIT
#include "check_configuration.h"

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "explain_line.h"

namespace zt_check {

namespace {

// The comment lines as runs of consecutive line numbers.
struct comment_runs {
    std::vector<std::pair<int, int>> runs;  // first and last line of each
    int lines;
};

void add_comment(comment_runs *comments, int number) {
    if (!comments->runs.empty() && comments->runs.back().second == number - 1) {
        comments->runs.back().second = number;
    } else {
        comments->runs.emplace_back(number, number);
    }
    comments->lines++;
}

// "lines 1-3, 7: 4 comments, skipped": one line for all of them, a file
// can hold more comments than destinations.
void write_comments(FILE *out, const comment_runs &comments) {
    if (comments.lines == 0) {
        return;
    }
    fputs(comments.lines == 1 ? "line " : "lines ", out);
    for (size_t i = 0; i < comments.runs.size(); i++) {
        const auto &[first, last] = comments.runs[i];
        fprintf(out, "%s%d", i == 0 ? "" : ", ", first);
        if (last != first) {
            fprintf(out, "-%d", last);
        }
    }
    if (comments.lines == 1) {
        fputs(": comment, skipped\n", out);
    } else {
        fprintf(out, ": %d comments, skipped\n", comments.lines);
    }
}

}  // namespace

void check_configuration(FILE *file, FILE *out, zt::configuration **records, int *records_len,
                         check_summary *summary) {
    *summary = check_summary{};
    comment_runs comments{};
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    errno = 0;
    while ((got = getline(&line, &capacity, file)) != -1) {
        // Counted before anything is skipped, so the numbers match the file's own, comment lines
        // included.
        summary->lines++;
        zt::line_report report;
        zt::read_configuration_line(line, static_cast<size_t>(got), records, records_len, &report);
        if (report.outcome == zt::line_outcome::skipped_comment) {
            add_comment(&comments, summary->lines);
            continue;
        }
        // Worked out after the read, because the reader gets the addresses of the array pointer
        // and its length and may change both. The line's records are the last ones: with 5 records
        // of which 2 are new, this points at index 3.
        const zt::configuration *added = *records + (*records_len - report.records_added);
        explain_line(out, summary->lines, line, static_cast<size_t>(got), report, added);
        if (report.outcome == zt::line_outcome::accepted) {
            summary->accepted_lines++;
            summary->records += report.records_added;
        }
    }
    // getline returns -1 at the end of the file as well as on an error; the stream's error flag
    // tells them apart. EIO keeps read_error nonzero when errno gives no reason.
    if (ferror(file) != 0) {
        summary->read_error = errno != 0 ? errno : EIO;
    }
    // getline allocates this one buffer and grows it as needed over all rounds, so it is freed
    // once, after the loop.
    free(line);
    write_comments(out, comments);
}

}  // namespace zt_check
