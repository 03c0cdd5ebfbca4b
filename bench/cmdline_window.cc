// SPDX-License-Identifier: MIT
// How long a secret on a program's command line can be read by other local
// users, through /proc/PID/cmdline, before the program overwrites it. Each
// run starts the program itself, so the reader knows the PID from the
// start: the child waits on a pipe, the reader opens /proc/PID/cmdline,
// lets the child exec and reads the file in a tight loop until the secret
// is gone or the process has ended.
//
//   bench_cmdline_window RUNS SECRET NAME COMMAND [NAME COMMAND]...
//
// COMMAND is split at blanks (no quoting) and must hold SECRET, the text
// looked for. The variants take turns, run by run, so that a slow spell of
// the machine hits them alike. For each, one line: the runs in which the
// secret was read at least once, and the window: the time from the first
// read that showed the program's own command line (just after its exec)
// to the first read that no longer showed the secret, over the runs that
// showed it (median and 90th percentile); and the time from letting the
// child exec to that read, over all runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {
namespace {

struct run_figures {
    bool seen = false;        // the secret was read
    double window_ms = 0;     // first read of PROGRAM's line to the first without the secret
    double from_exec_ms = 0;  // from the handshake to the first read without the secret
    int exit_status = -1;
};

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    auto at = static_cast<size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[at];
}

// The child: waits for the reader's byte, then execs the program with its
// output thrown away.
[[noreturn]] void exec_after_handshake(int handshake_fd, char **command) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    char byte = 0;
    if (read(handshake_fd, &byte, 1) != 1) {
        _exit(126);
    }
    execv(command[0], command);
    _exit(127);
}

run_figures watch_one_run(const std::string &secret, char **command) {
    run_figures figures;
    int handshake[2];
    if (pipe(handshake) != 0) {
        return figures;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(handshake[1]);
        exec_after_handshake(handshake[0], command);
    }
    close(handshake[0]);
    std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    int cmdline = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string program(command[0]);
    static char text[1 << 16];
    double exec_seen_at = -1;
    double released_at = now_ms();
    if (write(handshake[1], "x", 1) != 1 || cmdline < 0) {
        kill(pid, SIGKILL);
    }
    for (;;) {
        ssize_t n = pread(cmdline, text, sizeof text, 0);
        double at = now_ms();
        if (n <= 0) {
            // Empty while exec sets up the new image, and once it has
            // exited (a zombie's): look without reaping.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                break;
            }
            continue;
        }
        // Until the exec, the child shows this reader's own command line.
        if (strcmp(text, program.c_str()) != 0) {
            continue;
        }
        if (exec_seen_at < 0) {
            exec_seen_at = at;
        }
        if (memmem(text, static_cast<size_t>(n), secret.data(), secret.size()) == nullptr) {
            figures.window_ms = at - exec_seen_at;
            figures.from_exec_ms = at - released_at;
            break;
        }
        figures.seen = true;
    }
    close(cmdline);
    close(handshake[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    figures.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

struct variant {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> windows;    // of the runs that showed the secret
    std::vector<double> from_exec;  // of every run
    int seen = 0;
    int exits[256] = {};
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

void run_variant_once(const std::string &secret, variant *v) {
    std::vector<char *> argv;
    for (std::string &word : v->words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    run_figures figures = watch_one_run(secret, argv.data());
    if (figures.seen) {
        v->seen++;
        v->windows.push_back(figures.window_ms);
    }
    v->from_exec.push_back(figures.from_exec_ms);
    v->exits[figures.exit_status & 0xff]++;
}

void print_variant(const variant &v, int runs) {
    printf(
        "%s: runs %d, secret read in %d; window from exec seen to overwrite seen (runs that "
        "showed it): median %.3f ms, p90 %.3f ms; handshake to overwrite seen (all runs): "
        "median %.3f ms, p90 %.3f ms; exit statuses:",
        v.name.c_str(), runs, v.seen, percentile(v.windows, 0.5), percentile(v.windows, 0.9),
        percentile(v.from_exec, 0.5), percentile(v.from_exec, 0.9));
    for (int status = 0; status < 256; ++status) {
        if (v.exits[status] > 0) {
            printf(" %d x%d", status == 255 ? -1 : status, v.exits[status]);
        }
    }
    printf("\n");
}

}  // namespace
}  // namespace bench

// The C runtime looks for main in the global namespace.
int main(int argc, char **argv) {
    using namespace bench;
    if (argc < 5 || argc % 2 != 1) {
        fputs("usage: bench_cmdline_window RUNS SECRET NAME COMMAND [NAME COMMAND]...\n", stderr);
        return 64;
    }
    const int runs = static_cast<int>(strtol(argv[1], nullptr, 10));
    const std::string secret = argv[2];
    std::vector<variant> variants(static_cast<size_t>((argc - 3) / 2));
    for (size_t i = 0; i < variants.size(); ++i) {
        variants[i].name = argv[3 + 2 * i];
        variants[i].words = split_words(argv[4 + 2 * i]);
    }
    for (int run = 0; run < runs; ++run) {
        for (variant &v : variants) {
            run_variant_once(secret, &v);
        }
    }
    for (const variant &v : variants) {
        print_variant(v, runs);
    }
    return 0;
}
