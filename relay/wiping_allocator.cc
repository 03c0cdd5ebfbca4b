// SPDX-License-Identifier: MIT
#include "wiping_allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace belquin {

namespace {

// Blocks this large are wiped page by page, on the pages the process has
// touched only: libcurl's 64 KiB upload buffer and the TLS library's
// record buffers are mostly never written, and writing zeros to such a page
// costs a page fault for nothing (a fifth of the page faults of an HTTPS
// run). A page not resident holds no secret: it was never written, or it
// went to swap, which no wipe in memory would reach.
constexpr size_t WIPE_BY_PAGE_FROM = 16384;
constexpr size_t PAGES_PER_LOOK = 64;

}  // namespace

void wipe_touched_pages(char *block, size_t size) {
    static const auto PAGE = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Offsets count from the start of the block's first page.
    size_t lead = reinterpret_cast<uintptr_t>(block) % PAGE;
    char *first_page = block - lead;
    size_t end = lead + size;
    for (size_t look = 0; look < end; look += PAGES_PER_LOOK * PAGE) {
        unsigned char resident[PAGES_PER_LOOK];
        size_t length = std::min(PAGES_PER_LOOK * PAGE, end - look);
        if (mincore(first_page + look, length, resident) != 0) {
            // Cannot tell: wipe it all.
            memset(resident, 1, sizeof resident);
        }
        for (size_t i = 0; i * PAGE < length; ++i) {
            size_t from = std::max(lead, look + i * PAGE);
            size_t to = std::min(end, look + (i + 1) * PAGE);
            if ((resident[i] & 1U) != 0) {
                explicit_bzero(first_page + from, to - from);
            }
        }
    }
}

namespace {

void wipe_block(void *block, size_t size) {
    if (size >= WIPE_BY_PAGE_FROM) {
        wipe_touched_pages(static_cast<char *>(block), size);
    } else {
        explicit_bzero(block, size);
    }
}

}  // namespace

void wiping_free(void *block) {
    if (block != nullptr) {
        wipe_block(block, malloc_usable_size(block));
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

}  // namespace belquin
