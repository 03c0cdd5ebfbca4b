// SPDX-License-Identifier: MIT
// Runs a collector (rsyslogd, syslog-ng, the statsd daemon) in the
// foreground as a child of the test, with its output in a log file, and
// reads what it records.
#ifndef BELQUIN_TESTS_COLLECTORS_COLLECTOR_PROCESS_H
#define BELQUIN_TESTS_COLLECTORS_COLLECTOR_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "file_text.h"

struct collector_process {
    pid_t pid = -1;
    std::string log_path;  // the collector's standard output and error
};

// Starts argv[0] with `environment` (NAME=VALUE) added to the inherited one,
// standard input from /dev/null and standard output and error appended to
// `log_path`. The child is killed if the test process dies first.
bool start_collector(const std::vector<std::string> &arguments,
                     const std::vector<std::string> &environment, const std::string &log_path,
                     collector_process *collector, std::string *error);

// True while the collector has not exited; a collector that ended is reaped.
bool collector_running(collector_process *collector);

// SIGTERM, then SIGKILL after a few seconds; safe on one never started.
void stop_collector(collector_process *collector);

// The lines of the file at `path` (each without its line end), once it holds
// at least `count` of them or when `timeout` has passed.
std::vector<std::string> wait_for_lines(const std::string &path, size_t count,
                                        std::chrono::milliseconds timeout);

// Ports on 127.0.0.1 that were free a moment ago: bound, then released, for
// programs that cannot be told to pick one themselves.
uint16_t free_udp_port();
uint16_t free_tcp_port();

// A fresh directory under /tmp, and its removal with all it holds.
std::string make_temp_dir(const char *prefix);
void remove_dir_tree(const std::string &path);

#endif
