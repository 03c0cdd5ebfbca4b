// SPDX-License-Identifier: MIT
// The belquin sweep logs to a /dev/log of its own. Starting every run
// through tests/support/private-mounts costs more than the run itself, so
// the whole test program runs once inside it (--no-devlog), where /dev is a
// private tmpfs and a socket bound at /dev/log is seen by no one else.
#pragma once

namespace alloc_failure {

// True when /dev is the private tmpfs that private-mounts puts in place.
bool inside_private_dev();

}  // namespace alloc_failure
