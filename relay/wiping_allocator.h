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

// Overwrites the stack below the caller, where the functions it called
// kept their frames: syslog formats the result line (under -i, with the
// secrets) in a buffer on the stack. Call it last, from main.
void wipe_stack_of_finished_calls();

// Gives cJSON the wiping allocator, for every object and printed text made
// afterwards.
void wipe_what_cjson_frees();

// Starts libcurl (curl_global_init_mem) with the wiping allocator, in place
// of the start that curl_easy_init would make. Call it after the TLS
// library's own start (tls_library.h). Returns false if libcurl could not
// start; curl_easy_init then tries again, with the plain allocator.
bool start_libcurl_wiping_what_it_frees();

}  // namespace belquin
