// SPDX-License-Identifier: MIT
#include "check_configuration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "explain_line.h"

namespace zt_check {

void check_configuration(FILE *file, FILE *out, zt::configuration **records, int *records_len,
                         check_summary *summary) {
    *summary = check_summary{};
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t got;
    errno = 0;
    while ((got = getline(&line, &capacity, file)) != -1) {
        summary->lines++;
        zt::line_report report;
        zt::read_configuration_line(line, static_cast<size_t>(got), records, records_len, &report);
        const zt::configuration *added = *records + (*records_len - report.records_added);
        explain_line(out, summary->lines, line, static_cast<size_t>(got), report, added);
        if (report.outcome == zt::line_outcome::accepted) {
            summary->accepted_lines++;
            summary->records += report.records_added;
        }
    }
    if (ferror(file) != 0) {
        summary->read_error = errno != 0 ? errno : EIO;
    }
    free(line);
}

void release_records(zt::configuration *records, int records_len) {
    for (int i = 0; i < records_len; i++) {
        if (i == 0 || records[i].socket != records[i - 1].socket) {
            close(records[i].socket);
            zt::cleanup_syslog_header(&records[i].syslog);
            zt::cleanup_cef_header(&records[i].cef);
        }
        free(records[i].namespace_);
    }
    free(records);
}

}  // namespace zt_check
