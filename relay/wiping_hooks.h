// SPDX-License-Identifier: MIT
// cJSON and libcurl put on the wiping allocator (wiping_allocator.h); the
// TLS library is put on it by tls_library.h.
#pragma once

namespace belquin {

// Gives cJSON the wiping allocator, for every object and printed text made
// afterwards.
void wipe_what_cjson_frees();

// Starts libcurl (curl_global_init_mem) with the wiping allocator, in place
// of the start that curl_easy_init would make. Call it after the TLS
// library's own start (tls_library.h). Returns false if libcurl could not
// start; curl_easy_init then tries again, with the plain allocator.
bool start_libcurl_wiping_what_it_frees();

}  // namespace belquin
