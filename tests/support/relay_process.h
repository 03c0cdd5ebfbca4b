// SPDX-License-Identifier: MIT
// Runs the built belquin as a RADIUS server does: a fresh process with its
// own options, "--" and the ntlm_auth-style arguments, reading its standard
// output, standard error and exit status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace belquin {

struct run_options {
    std::string program;                       // empty: the built belquin
    std::string devlog_socket;                 // when set: run with this socket as /dev/log
    bool no_devlog = false;                    // run where there is no /dev/log at all
    std::string system_cas;                    // when set: this folder is /etc/ssl/certs
    std::string hosts_file;                    // when set: this file is /etc/hosts
    bool own_network = false;                  // in a network namespace of its own
    unsigned long address_space_limit = 0;     // bytes; 0 leaves it alone
    std::vector<std::string> environment;      // NAME=VALUE, over the inherited ones
    std::function<void(pid_t)> while_running;  // called once the process is started
    // When set: belquin runs as the child of this program
    // (relay_peak_rss_runner), so that max_rss_kb is belquin's own peak
    // rather than this test process's size; pid is then the runner's.
    std::string peak_rss_runner;
    uid_t user = 0;  // not 0: the run drops to this user id, as its group id too
};

struct run_result {
    pid_t pid = -1;
    int exit_status = -1;  // -1 when it did not exit normally
    int term_signal = 0;   // the signal that ended it, if one did
    long max_rss_kb = 0;   // peak resident memory (wait4's ru_maxrss; see peak_rss_runner)
    std::string out;
    std::string err;
    double seconds = 0;
    double first_out_seconds = -1;  // when the first byte of standard output came; -1: none
};

run_result run_belquin(const std::vector<std::string> &arguments, const run_options &options);

// Runs belquin as run_belquin does, but under ptrace: at_exit is called
// with its pid when the run has ended and is about to exit, while its
// memory can still be read through /proc/PID/mem. Needs root (belquin
// makes itself non-dumpable). while_running is not called.
run_result run_belquin_to_its_exit(const std::vector<std::string> &arguments,
                                   const run_options &options,
                                   const std::function<void(pid_t)> &at_exit);

}  // namespace belquin
