// SPDX-License-Identifier: MIT
// Running the real programs the end-to-end test talks to: short commands
// whose output is read back (radtest, radclient, eapol_test), and
// long-running services (FreeRADIUS, the NTLM auth API stand-in) that must
// go away with the test, however it ends.
#ifndef E2E_CHILD_PROCESS_H
#define E2E_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "file_text.h"

struct command_result {
    bool finished;       // false: it outlived its time limit and was killed
    int exit_status;     // exit code, or 128 + signal number
    std::string output;  // standard output and standard error, interleaved
    double seconds;      // wall time from start to exit
};

// Runs argv[0] (looked up in PATH) with the given standard input and waits at
// most timeout_seconds for it.
command_result run_command(const std::vector<std::string> &argv, const std::string &input,
                           double timeout_seconds);

// Starts a service in a process group of its own, with standard output and
// standard error appended to log_path. It is killed if the test process dies
// first. Returns its process id, or -1.
pid_t start_service(const std::vector<std::string> &argv, const std::string &log_path);

// SIGTERM to the service's process group, then SIGKILL if it has not exited
// within a few seconds. Safe to call with -1.
void stop_service(pid_t pid);

// True while the service has not exited.
bool service_running(pid_t pid);

// Polls the service's log file until it contains the text; false when the
// time runs out or the service exits first.
bool wait_for_service_text(pid_t pid, const std::string &path, const std::string &text,
                           double timeout_seconds);

#endif  // E2E_CHILD_PROCESS_H
