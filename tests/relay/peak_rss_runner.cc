// SPDX-License-Identifier: MIT
// Runs a command as its own child and writes the child's peak resident
// memory (wait4's ru_maxrss, in KiB) to a file:
//
//   relay_peak_rss_runner REPORT_FILE COMMAND [ARG...]
//
// It exits with the command's exit status (128 + the signal's number when
// a signal ended it). A child's peak counts the memory of the image it was
// forked from until it calls exec, so a test that forks belquin from its
// own large process would read its own size; this runner is small and
// linked statically, and belquin is forked from it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: relay_peak_rss_runner REPORT_FILE COMMAND [ARG...]\n", stderr);
        return 64;
    }
    pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return 126;
    }
    FILE *report = fopen(argv[1], "w");
    if (report != nullptr) {
        fprintf(report, "%ld\n", usage.ru_maxrss);
        fclose(report);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
