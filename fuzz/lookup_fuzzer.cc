// SPDX-License-Identifier: MIT
// The facility and priority lookups on arbitrary values: every answer must
// be the one a slow linear walk over the same table predicts.
//
// The halving search stops at the first probe whose name begins with the
// value. On a sorted table the rows that begin with the value stand
// together, so the probes close in on that run of rows and the first one
// they meet is the run's row nearest the root of the probe tree. The
// reference computes each row's depth in that tree once, marks the matching
// rows by a plain byte walk, and answers with the shallowest of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lookup.h"

namespace zt {

namespace {

void fail(const char *what, const char *table_name) {
    fprintf(stderr, "lookup fuzzer: %s (%s table)\n", what, table_name);
    abort();
}

// What strncmp(value, name, length) == 0 means, byte by byte: the value's
// bytes equal the name's until `length` bytes are done or both end together
// in a zero byte. A longer value never matches: it meets the name's zero.
bool row_matches(const uint8_t *value, size_t length, const char *name) {
    for (size_t i = 0; i < length; i++) {
        if (value[i] != static_cast<uint8_t>(name[i])) {
            return false;
        }
        if (value[i] == 0) {
            return true;
        }
    }
    return true;
}

// The search looks at row start + count / 2 of a window; below it lies the
// window (start, count / 2), above it (probe + 1, (count - 1) / 2).
void fill_probe_depths(int start, int count, int depth, std::vector<int> *depths) {
    if (count == 0) {
        return;
    }
    const int probe = start + count / 2;
    (*depths)[static_cast<size_t>(probe)] = depth;
    fill_probe_depths(start, count / 2, depth + 1, depths);
    fill_probe_depths(probe + 1, (count - 1) / 2, depth + 1, depths);
}

struct table_model {
    const char *table_name;
    const zt::lookup_row *rows;
    int row_count;
    std::vector<int> depths;
};

table_model model_of(const char *table_name, const zt::lookup_row *rows, int row_count) {
    table_model model{table_name, rows, row_count, std::vector<int>(row_count, -1)};
    fill_probe_depths(0, row_count, 0, &model.depths);
    for (int i = 0; i < row_count; i++) {
        if (model.depths[static_cast<size_t>(i)] < 0) {
            fail("a row is never probed", table_name);
        }
        if (i > 0 && strcmp(rows[i - 1].name, rows[i].name) >= 0) {
            fail("rows out of order", table_name);
        }
    }
    return model;
}

int reference_lookup(const table_model &model, const uint8_t *value, size_t length) {
    int answer = -1;
    int answer_depth = model.row_count;
    int first_match = -1;
    int last_match = -1;
    for (int i = 0; i < model.row_count; i++) {
        if (!row_matches(value, length, model.rows[i].name)) {
            continue;
        }
        if (last_match >= 0 && last_match != i - 1) {
            fail("matching rows do not stand together", model.table_name);
        }
        if (first_match < 0) {
            first_match = i;
        }
        last_match = i;
        const int depth = model.depths[static_cast<size_t>(i)];
        if (depth == answer_depth) {
            fail("two matching rows at the same probe depth", model.table_name);
        }
        if (depth < answer_depth) {
            answer_depth = depth;
            answer = model.rows[i].code;
        }
    }
    return answer;
}

void check(const table_model &model, int got, const uint8_t *value, size_t length) {
    const int expected = reference_lookup(model, value, length);
    if (got != expected) {
        fprintf(stderr, "lookup fuzzer: %s lookup gave %d, the reference %d\n", model.table_name,
                got, expected);
        abort();
    }
}

// One input: the whole check.
int check_lookups(const uint8_t *data, size_t size) {
    static const table_model FACILITIES =
        model_of("facility", zt::FACILITY_LOOKUP, zt::FACILITY_ROWS);
    static const table_model PRIORITIES =
        model_of("priority", zt::PRIORITY_LOOKUP, zt::PRIORITY_ROWS);

    // The value as the configuration reader hands it over: counted, not
    // zero-terminated, in a block of exactly its length.
    const auto *value = reinterpret_cast<const char *>(data);
    check(FACILITIES, zt::facility_lookup(value, size), data, size);
    check(PRIORITIES, zt::priority_lookup(value, size), data, size);
    return 0;
}

}  // namespace
}  // namespace zt

// libFuzzer finds its entry point by name: global, with C linkage.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return zt::check_lookups(data, size);
}
