// SPDX-License-Identifier: MIT
// The logger's configuration load (the file read and laid out as one
// table, as a reload does it) on large files: 10,000 lines of one
// namespace each, and 10 lines of 5,000 namespaces each. Built in Release
// and, by bench/run, with AddressSanitizer, whose realloc copies the block
// every time: a load that grew its array by one record per namespace took
// minutes there.
//
//   bench_config_load RUNS
//
// Prints "config_load NAME RECORDS SECONDS" lines, SECONDS the median of
// RUNS loads. Every host and port is numeric on 127.0.0.1: nothing is
// resolved over the network and nothing is sent.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "destination_table.h"
#include "files.h"

using test_support::write_file;

namespace bench {

namespace {

struct shape {
    const char *name;
    int lines;
    int namespaces_per_line;
};

constexpr shape SHAPES[] = {
    {"10000_lines_x_1_namespace", 10000, 1},
    {"10_lines_x_5000_namespaces", 10, 5000},
};

std::string file_text(const shape &s) {
    std::string text;
    for (int line = 0; line < s.lines; line++) {
        text +=
            "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
            "version_zt=1.0 host=127.0.0.1 port=5514 namespaces=";
        for (int n = 0; n < s.namespaces_per_line; n++) {
            text += (n == 0 ? "ns" : ",ns") + std::to_string(line) + "_" + std::to_string(n);
        }
        text += "\n";
    }
    return text;
}

// One socket per line: 10,000 lines need more descriptors than the usual
// soft limit.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run(int argc, char **argv) {
    const int runs = argc > 1 ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 3;
    if (runs < 1) {
        fputs("usage: bench_config_load RUNS\n", stderr);
        return 64;
    }
    raise_descriptor_limit();
    char path[] = "/tmp/bench-config-load.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        perror("bench_config_load: mkstemp");
        return 1;
    }
    close(fd);
    int status = 0;
    for (const shape &s : SHAPES) {
        if (!write_file(path, file_text(s))) {
            perror("bench_config_load: write");
            status = 1;
            break;
        }
        std::vector<double> seconds;
        int records_len = 0;
        for (int run = 0; run < runs; run++) {
            zt::destination_table table{};
            const auto start = std::chrono::steady_clock::now();
            zt::load_table(path, &table);
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            records_len = table.records_len;
            zt::release_table(&table);
        }
        std::sort(seconds.begin(), seconds.end());
        printf("config_load %s %d %.3f\n", s.name, records_len, seconds[seconds.size() / 2]);
        fflush(stdout);
    }
    unlink(path);
    return status;
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    return bench::run(argc, argv);
}
