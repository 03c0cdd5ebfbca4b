// SPDX-License-Identifier: MIT
// A network and mount namespace of a test's own: only a loopback that the
// test may break (shape, fill, firewall), a resolver configuration and a
// hosts file of its own bound over the host's, and nothing of it seen
// outside. A suite enters it once, in main, before any thread starts
// (unshare refuses a mount namespace to a process with threads).
#pragma once

#include <string>

namespace test_support {

// Moves this process into a new network namespace with its loopback up and
// a new mount namespace whose mounts do not propagate to the host's.
// Needs root; returns false with *error otherwise.
bool enter_private_network(std::string *error);

// True once enter_private_network succeeded in this process.
bool in_private_network();

// For a test's start: without root it fails under CI and skips elsewhere;
// as root it asserts that the suite entered its private network. The
// caller returns when the test is then skipped or has failed.
void expect_private_network();

// Mounts `source` over `target` (a file over a file, a folder over a
// folder) in this process's mount namespace: /etc/resolv.conf and
// /etc/hosts of the test's own.
bool bind_over(const std::string &source, const std::string &target, std::string *error);

// Writes a resolver configuration into `path` that asks the name server at
// 127.0.0.1 only, with glibc's own default waits (5 s per try, 2 tries)
// unless given, as a host whose DNS server went quiet would wait.
bool write_resolv_conf(const std::string &path, std::string *error, int timeout_seconds = 5,
                       int attempts = 2);

}  // namespace test_support
