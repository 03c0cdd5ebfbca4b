// SPDX-License-Identifier: MIT
#include "wiping_hooks.h"

#include <curl/curl.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "wiping_allocator.h"

namespace belquin {

void wipe_what_cjson_frees() {
    // With a free of its own, cJSON grows the printed text by malloc, copy
    // and free rather than realloc: every old buffer passes through it.
    cJSON_Hooks hooks{malloc, wiping_free};
    cJSON_InitHooks(&hooks);
}

bool start_libcurl_wiping_what_it_frees() {
    return curl_global_init_mem(CURL_GLOBAL_DEFAULT, malloc, wiping_free, wiping_realloc, strdup,
                                calloc) == CURLE_OK;
}

}  // namespace belquin
