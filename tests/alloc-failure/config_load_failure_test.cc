// SPDX-License-Identifier: MIT
// The logger's configuration load with each of its allocations failing in
// turn, as curl's torture tests do it: it must never crash, must keep every
// line it read before the failure, and must leave nothing behind once the
// table is released (no block, no socket). A reload with each allocation
// failing must either put the whole new table in use or keep the old one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "parallel_runs.h"
#include "relay_process.h"

namespace zt {

using alloc_failure::for_each_number_in_parallel;
// The probe runs as a belquin run does, by the relay tests' harness.
using belquin::run_belquin;
using belquin::run_options;
using belquin::run_result;

namespace {

// Judges the load and the reload by running a probe program under the failing allocator and
// comparing what it prints. Both tests first run it with failure number 0, which fails nothing, to
// learn the expected table and the number of allocations. They then run one process per number
// from 1 to that count through for_each_number_in_parallel(), and check the stored results in
// order once all have ended. run_probe() starts a process and parse_probe_output() turns its text
// into this struct, whose defaults stand for lines that were not printed.
struct probe_output {
    bool complete = false;  // every summary line was there
    std::vector<std::string> lines;
    int result = -1;
    size_t allocations = 0;
    size_t failed_at = 0;
    size_t outstanding = 0;
    int descriptors = 0;
};

// The number after "NAME=" in a line of "NAME=VALUE" fields, or -1.
long long field_value(const std::string &line, const std::string &name) {
    // The first match counts if it opens the line or follows a space. In "allocations=42
    // failed_at=7", "failed_at" gives 7, while "at" gives -1 because an underscore precedes it.
    size_t at = line.find(name + "=");
    if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) {
        return -1;
    }
    return strtoll(line.c_str() + at + name.size() + 1, nullptr, 10);
}

probe_output parse_probe_output(const std::string &text) {
    probe_output parsed;
    std::istringstream in(text);
    std::string line;
    int summaries = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("line ")) {
            parsed.lines.push_back(line.substr(5));
        } else if (line.starts_with("result=")) {
            parsed.result = static_cast<int>(field_value(line, "result"));
            summaries++;
        } else if (line.starts_with("allocations=")) {
            parsed.allocations = static_cast<size_t>(field_value(line, "allocations"));
            // A missing field gives -1, which wraps to the largest size_t and so cannot pass for 0
            // or for the number of a run.
            parsed.failed_at = static_cast<size_t>(field_value(line, "failed_at"));
            summaries++;
        } else if (line.starts_with("outstanding=")) {
            parsed.outstanding = static_cast<size_t>(field_value(line, "outstanding"));
            summaries++;
        } else if (line.starts_with("descriptors=")) {
            parsed.descriptors = static_cast<int>(field_value(line, "descriptors"));
            summaries++;
        }
    }
    // The four are result, allocations, outstanding and descriptors. A probe that stops early
    // prints fewer, and its default values must not be taken for measurements.
    parsed.complete = summaries == 4;
    return parsed;
}

run_result run_probe(size_t fail_at, const std::vector<std::string> &arguments = {CONFIG_FIXTURE}) {
    run_options options;
    options.program = CONFIG_LOAD_PROBE;
    // Manual start leaves the probe's warm-up uncounted and also turns on the block tracking
    // behind "outstanding". Counting starts at 1, so a fail_at of 0 matches no allocation.
    options.environment = {"LD_PRELOAD=" ALLOC_FAILURE_LIBRARY, "ALLOC_FAILURE_START=manual",
                           "ALLOC_FAILURE_AT=" + std::to_string(fail_at)};
    return run_belquin(arguments, options);
}

enum class kept { all, all_but_one, those_before };

// What a single failure may cost: the line being read when it struck (an
// allocation for that line), or every line from there on (the line buffer
// could not grow, so reading stops). Lines before it always stay.
bool lines_before_failure_kept(const std::vector<std::string> &full,
                               const std::vector<std::string> &got, kept *how) {
    // Tried from the smallest loss to the largest. With full = {a, b, c}, {a, c} is all_but_one
    // and {a} is those_before, while {b} is refused. {a, b} also counts as all_but_one, since
    // losing the last line looks the same either way.
    if (got == full) {
        *how = kept::all;
        return true;
    }
    for (size_t skipped = 0; skipped < full.size(); ++skipped) {
        std::vector<std::string> without = full;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(skipped));
        if (got == without) {
            *how = kept::all_but_one;
            return true;
        }
    }
    *how = kept::those_before;
    // The size test comes first so that std::equal does not read past the end of full. *how is
    // already set here even when the answer is false.
    return got.size() < full.size() && std::equal(got.begin(), got.end(), full.begin());
}

TEST(config_load_failure, survives_each_allocation_failing) {
    run_result normal = run_probe(0);
    ASSERT_EQ(0, normal.exit_status) << normal.err;
    probe_output full = parse_probe_output(normal.out);
    ASSERT_TRUE(full.complete) << normal.out;
    // The fixture's good lines, in file order; the others are dropped.
    const std::string long_list =
        "auth,,acct_with_a_rather_longer_name_that_makes_getline_grow_its_buffer_past_what_the_"
        "first_lines_needed_" +
        std::string(58, 'x');
    ASSERT_EQ(full.lines, (std::vector<std::string>{
                              "radius,dhcp db1 mariadb 1.0 5141",
                              long_list + " db2 maxscale 2.5 5143",
                              "spider db4 spider 4 514",
                              "audit db5 audit 5 5145",
                              "last,final db6 last 6 5146",
                              "no_newline_at_end db7 tail 7 5147",
                          }));
    EXPECT_EQ(0U, full.failed_at);
    EXPECT_EQ(0U, full.outstanding);
    EXPECT_EQ(0, full.descriptors);
    const size_t count = full.allocations;
    // With a count near 0 the sweep below would check next to nothing and still pass.
    ASSERT_GT(count, 10U);

    // Sized before the threads start, so that each job writes its own element and needs no lock.
    // Index 0 stays unused because allocations are numbered from 1.
    std::vector<run_result> runs(count + 1);
    for_each_number_in_parallel(count, [&](size_t n) { runs[n] = run_probe(n); });

    std::map<kept, size_t> tally;
    for (size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) +
                     " failing");
        const run_result &run = runs[n];
        ASSERT_EQ(0, run.term_signal) << run.err;
        ASSERT_EQ(0, run.exit_status) << run.err;
        probe_output got = parse_probe_output(run.out);
        ASSERT_TRUE(got.complete) << run.out;
        // Shows that the chosen failure took place: a run that made fewer than n allocations would
        // report 0 here.
        EXPECT_EQ(n, got.failed_at);
        EXPECT_EQ(0U, got.outstanding) << "blocks leaked";
        EXPECT_EQ(0, got.descriptors) << "sockets leaked";
        kept how = kept::all;
        EXPECT_TRUE(lines_before_failure_kept(full.lines, got.lines, &how)) << run.out;
        // A load that dropped a single line may return something else, so its result is not
        // checked.
        if (how == kept::those_before) {
            EXPECT_EQ(-ENOMEM, got.result) << "a load cut short reports why";
        }
        tally[how]++;
    }
    std::cout << "[ figures  ] configuration load: " << count
              << " allocations, each failed in its own run: " << tally[kept::all]
              << " kept every line, " << tally[kept::all_but_one] << " dropped the line in hand, "
              << tally[kept::those_before] << " stopped reading and kept the lines before\n";
}

TEST(config_load_failure, a_reload_that_runs_out_of_memory_keeps_the_table_in_use) {
    const std::vector<std::string> arguments = {"--reload", RELOAD_IN_USE_FIXTURE, CONFIG_FIXTURE};
    const run_result normal = run_probe(0, arguments);
    ASSERT_EQ(0, normal.exit_status) << normal.err;
    const probe_output full = parse_probe_output(normal.out);
    ASSERT_TRUE(full.complete) << normal.out;
    ASSERT_EQ(10, full.result) << "records of fixture.conf";
    // The result counts records, one per namespace, and the output has one line per configuration
    // line. The six lines hold 2 + 3 + 1 + 1 + 2 + 1 = 10 records, the empty name between the
    // commas of "auth,," being one of them.
    ASSERT_EQ(6U, full.lines.size()) << normal.out;
    EXPECT_EQ(0U, full.outstanding);
    EXPECT_EQ(0, full.descriptors);
    const std::vector<std::string> in_use = {"radius,in_use db0 in_use 0 5140"};
    const size_t count = full.allocations;
    ASSERT_GT(count, 10U);

    std::vector<run_result> runs(count + 1);
    for_each_number_in_parallel(count, [&](size_t n) { runs[n] = run_probe(n, arguments); });

    size_t replaced = 0;
    size_t kept = 0;
    for (size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) +
                     " failing");
        const run_result &run = runs[n];
        ASSERT_EQ(0, run.term_signal) << run.err;
        ASSERT_EQ(0, run.exit_status) << run.err;
        const probe_output got = parse_probe_output(run.out);
        ASSERT_TRUE(got.complete) << run.out;
        EXPECT_EQ(n, got.failed_at);
        EXPECT_EQ(0U, got.outstanding) << "blocks leaked";
        EXPECT_EQ(0, got.descriptors) << "sockets leaked";
        // The returned value selects which table must be in use. A mixture of old and new lines,
        // or a result that disagrees with the table, fails in either branch.
        if (got.result == full.result) {
            EXPECT_EQ(full.lines, got.lines) << "a reload that succeeds puts the whole file in use";
            replaced++;
        } else {
            EXPECT_EQ(-ENOMEM, got.result) << run.out;
            EXPECT_EQ(in_use, got.lines) << "a failed reload keeps the table in use";
            kept++;
        }
    }
    std::cout << "[ figures  ] reload: " << count
              << " allocations, each failed in its own run: " << replaced
              << " reloads put the whole new table in use, " << kept
              << " failed with -ENOMEM and kept the table in use\n";
}

}  // namespace

}  // namespace zt
