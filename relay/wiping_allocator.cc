#include "wiping_allocator.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

namespace {

void *openssl_malloc(size_t size, const char * /*file*/, int /*line*/) {
    return malloc(size);
}

void *openssl_realloc(void *block, size_t size, const char * /*file*/, int /*line*/) {
    return wiping_realloc(block, size);
}

void openssl_free(void *block, const char * /*file*/, int /*line*/) {
    wiping_free(block);
}

}  // namespace

void wiping_free(void *block) {
    if (block != nullptr) {
        explicit_bzero(block, malloc_usable_size(block));
        free(block);
    }
}

void *wiping_realloc(void *block, size_t size) {
    if (block == nullptr) {
        return malloc(size);
    }
    if (size == 0) {
        wiping_free(block);
        return nullptr;
    }
    size_t room = malloc_usable_size(block);
    if (size <= room) {
        return block;
    }
    void *moved = malloc(size);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, block, room);
    wiping_free(block);
    return moved;
}

bool wipe_what_openssl_frees() {
    return CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1;
}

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
