// SPDX-License-Identifier: MIT
#include "check_configuration.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "collector_names.h"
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

// One line as read, for its explanation once every name is resolved.
struct read_line {
    std::string text;
    zt::line_report report;
    int first_record;  // where its records start in the draft
};

// The draft's host names as a load resolves them. The checker does not go
// on in the background: look-ups still running are abandoned.
void resolve_names(zt::table_draft *draft) {
    std::vector<zt::name_lookup *> in_flight(static_cast<size_t>(draft->collectors_len), nullptr);
    zt::resolve_collector_names(draft->collectors, draft->collectors_len, in_flight.data(),
                                zt::LOAD_NAME_DEADLINE_MS);
    zt::abandon_name_lookups(in_flight.data(), in_flight.size());
}

void tally(const read_line &line, check_summary *summary, const zt::table_draft &draft) {
    switch (line.report.outcome) {
        case zt::line_outcome::skipped_comment:
        case zt::line_outcome::skipped_short:
            return;
        case zt::line_outcome::accepted:
            summary->accepted_lines++;
            summary->records += line.report.records_added;
            summary->waiting_lines +=
                draft.collectors[line.report.collector_index].state == zt::collector_waiting ? 1
                                                                                             : 0;
            return;
        default:
            summary->unused_lines++;
            return;
    }
}

void keep_line(void *context, const char *line, size_t length, int first_record,
               const zt::line_report &report) {
    static_cast<std::vector<read_line> *>(context)->push_back(
        {std::string(line, length), report, first_record});
}

}  // namespace

void check_configuration(FILE *file, FILE *out, zt::table_draft *draft, check_summary *summary) {
    *summary = check_summary{};
    *draft = zt::table_draft{};
    std::vector<read_line> lines;
    const int read = zt::read_configuration_file(file, draft, keep_line, &lines);
    // A line lost for memory says so in its own report.
    if (read < 0 && read != -ENOMEM) {
        summary->read_error = -read;
    }
    resolve_names(draft);

    comment_runs comments{};
    for (size_t i = 0; i < lines.size(); i++) {
        const read_line &one = lines[i];
        const int number = static_cast<int>(i) + 1;
        summary->lines++;
        if (one.report.outcome == zt::line_outcome::skipped_comment) {
            add_comment(&comments, number);
            continue;
        }
        const bool accepted = one.report.outcome == zt::line_outcome::accepted;
        summary->warnings +=
            explain_line(out, number, one.text.data(), one.text.size(), one.report,
                         accepted ? draft->records + one.first_record : nullptr,
                         accepted ? &draft->collectors[one.report.collector_index] : nullptr);
        tally(one, summary, *draft);
    }
    write_comments(out, comments);
}

}  // namespace zt_check
