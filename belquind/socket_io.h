// SPDX-License-Identifier: MIT
// Whole records over a stream socket, each bounded in time: a client that
// sends too slowly, or does not read, cannot hold a connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace belquind {

// Milliseconds on the monotonic clock.
int64_t monotonic_ms();

enum class read_result { complete, closed, timed_out, failed };

// Reads exactly size bytes by the deadline (monotonic_ms); a deadline below
// 0 waits for the first byte without end. "closed" is a clean end before
// the first byte.
read_result read_exactly(int fd, void *buffer, size_t size, int64_t deadline_ms);

// Reads and throws away size bytes by the deadline, without a buffer of
// their size.
read_result skip_exactly(int fd, size_t size, int64_t deadline_ms);

// Writes all bytes by the deadline; false if the peer left or did not read.
bool write_all(int fd, const void *buffer, size_t size, int64_t deadline_ms);

}  // namespace belquind
