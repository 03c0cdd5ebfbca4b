// SPDX-License-Identifier: MIT
// Allocators for the libraries that handle a login's secrets: cJSON (the
// JSON body), libcurl (its request buffer and upload copy) and the TLS
// library (its record buffers; tls_library.h hands them over). Every block
// they free, or move by realloc, is first overwritten with zero bytes, so no
// copy of a secret outlives its use in the process's memory, wherever in
// those libraries it was made.
#pragma once

#include <cstddef>

namespace belquin {

// Overwrites the whole block (malloc_usable_size) and frees it; nullptr is
// left alone.
void wiping_free(void *block);

// realloc that never leaves an old block unwiped: a block that already has
// room is returned as it is, never shrunk (a shrink would free its tail
// unwiped); a larger size gets a new block, the old one is copied, wiped
// and freed. Size 0 wipes and frees the block and returns nullptr. Without
// memory it returns nullptr and the old block stays as it was.
void *wiping_realloc(void *block, size_t size);

// Overwrites the `size` bytes at `block` where they lie on pages the
// process has touched; a page never written holds no secret, and writing
// zeros to it would only cost a page fault.
void wipe_touched_pages(char *block, size_t size);

}  // namespace belquin
