// SPDX-License-Identifier: MIT
// Running the real programs the tests talk to: short commands whose output
// is read back, and long-running services (a RADIUS server, an API
// stand-in, collectors, a database server) that must go away with the
// test, however it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// Texts as execve takes them: `pointers` point into `texts` and end with
// nullptr. Moving keeps them valid; a copy would point into the original.
struct exec_argv {
    std::vector<std::string> texts;
    std::vector<char *> pointers;
};

exec_argv make_exec_argv(std::vector<std::string> texts);

// This process's environment with `extra` (NAME=VALUE) after it.
std::vector<std::string> environment_with(const std::vector<std::string> &extra);

struct command_result {
    bool finished = false;  // false: it outlived its time limit and was killed
    int exit_status = -1;   // exit code, or 128 + signal number
    std::string output;     // standard output and standard error, interleaved
    double seconds = 0;     // wall time from start to exit
};

// Runs argv[0] (looked up in PATH) with the given standard input and waits at
// most timeout_seconds for it.
command_result run_command(const std::vector<std::string> &argv, const std::string &input,
                           double timeout_seconds);

struct child_process {
    pid_t pid = -1;
    std::string log_path;  // its standard output and standard error
};

// Starts argv[0] (looked up in PATH) in a process group of its own, with
// `environment` (NAME=VALUE) added to the inherited one, standard input from
// /dev/null and standard output and error appended to `log_path`. It is
// killed if the test process dies first.
bool start_child(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                 const std::string &log_path, child_process *child, std::string *error);

// True while the child has not exited. An exited child stays a zombie until
// stop_child reaps it.
bool child_running(const child_process &child);

// Waits up to `timeout` for the child to exit by itself; its exit status (or
// 128 + signal number) then, -1 when it still runs. The child is reaped.
int wait_for_child(child_process *child, std::chrono::milliseconds timeout);

// SIGTERM to the child's process group, then SIGKILL if it has not exited
// within `grace`; reaps it. Safe on a child never started, and twice.
void stop_child(child_process *child,
                std::chrono::milliseconds grace = std::chrono::milliseconds(10000));

// Polls the child's log until it contains `text`; false when the time runs
// out or the child exits first.
bool wait_for_log_text(const child_process &child, const std::string &text, double timeout_seconds);

}  // namespace test_support
