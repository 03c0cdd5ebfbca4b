// SPDX-License-Identifier: MIT
// Which interface version the host's libwbclient.so.0 speaks, learnt from
// the library itself: a child process loads it and pings a socket of the
// probe's own, which answers the library's version check with one
// candidate after another; the version it accepts, and the size of the
// request records it sends, are the ones it was built with.
#pragma once

#include <cstdint>
#include <string>

namespace belquind {

struct probe_result {
    uint32_t interface_version;
    uint32_t request_size;
};

// Runs the probe in a folder of its own under scratch_dir (made and
// removed here). False with a fixed message in *error when the library
// cannot be loaded or accepts no version in the probe's range.
bool probe_libwbclient(const char *scratch_dir, probe_result *out, std::string *error);

}  // namespace belquind
