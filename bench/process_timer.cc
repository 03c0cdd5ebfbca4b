// SPDX-License-Identifier: MIT
// Times whole program runs the way a RADIUS server pays for them: start,
// run, exit. Each variant's command runs many times, the variants taking
// turns so that a slow spell of the machine hits them all alike, and the
// median wall time, CPU time (user + system) and peak resident memory of
// each are printed, one "name wall_ms cpu_ms rss_kib failures" line each.
//
//   bench_process_timer RUNS NAME COMMAND [NAME COMMAND]...
//
// COMMAND is split at blanks; no quoting. Linked statically: a child's peak
// memory counts the parent's image up to exec, so the timer keeps it small.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {
namespace {

struct variant {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;
    std::vector<double> rss_kib;
    int failures = 0;
};

std::vector<std::string> split_words(const char *command) {
    std::vector<std::string> words;
    std::string word;
    for (const char *c = command;; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\0') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
            if (*c == '\0') {
                return words;
            }
        } else {
            word += *c;
        }
    }
}

double milliseconds(const timespec &from, const timespec &to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) * 1e3 +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e6;
}

double milliseconds(const timeval &span) {
    return static_cast<double>(span.tv_sec) * 1e3 + static_cast<double>(span.tv_usec) / 1e3;
}

// Standard output and error go to /dev/null: the timer measures the run,
// the reply's correctness is checked by the exit status.
void run_once(variant *v, const posix_spawn_file_actions_t *quiet) {
    std::vector<char *> argv;
    for (std::string &word : v->words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], quiet, nullptr, argv.data(), environ) != 0) {
        v->failures += 1;
        return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        v->failures += 1;
    }
    v->wall_ms.push_back(milliseconds(start, end));
    v->cpu_ms.push_back(milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime));
    v->rss_kib.push_back(static_cast<double>(usage.ru_maxrss));
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    using namespace bench;
    if (argc < 4 || argc % 2 != 0) {
        fputs("usage: bench_process_timer RUNS NAME COMMAND [NAME COMMAND]...\n", stderr);
        return 64;
    }
    const int runs = static_cast<int>(strtol(argv[1], nullptr, 10));
    std::vector<variant> variants;
    for (int i = 2; i + 1 < argc; i += 2) {
        variant v;
        v.name = argv[i];
        v.words = split_words(argv[i + 1]);
        variants.push_back(v);
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    // One untimed round first: page cache and the server's first answer.
    for (variant &v : variants) {
        run_once(&v, &quiet);
        v.wall_ms.clear();
        v.cpu_ms.clear();
        v.rss_kib.clear();
        v.failures = 0;
    }
    for (int run = 0; run < runs; ++run) {
        for (variant &v : variants) {
            run_once(&v, &quiet);
        }
    }
    for (const variant &v : variants) {
        printf("%s %.3f %.3f %.0f %d\n", v.name.c_str(), median(v.wall_ms), median(v.cpu_ms),
               median(v.rss_kib), v.failures);
    }
    return 0;
}
