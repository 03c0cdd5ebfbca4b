// SPDX-License-Identifier: MIT
// An LD_PRELOAD allocator that makes one chosen allocation fail, so that a
// test can run a program once for every allocation it makes and see each
// out-of-memory path taken. It forwards to glibc's own allocator, which
// exports its entry points under __libc_* names: no dlsym, and so no
// allocation while the interposer itself starts.
#include "alloc_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// glibc's own names for its allocator.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
void *__libc_malloc(size_t size) noexcept;
void *__libc_calloc(size_t count, size_t size) noexcept;
void *__libc_realloc(void *block, size_t size) noexcept;
void *__libc_memalign(size_t alignment, size_t size) noexcept;
void __libc_free(void *block) noexcept;
}
// NOLINTEND(readability-identifier-naming)

namespace {

std::atomic<bool> armed{false};
bool tracking = false;  // only a program that arms by hand checks leaks
std::atomic<size_t> counted{0};
std::atomic<size_t> failed_at{0};
size_t fail_at = 0;  // set once, before any thread exists
const char *report_path = nullptr;

// Blocks allocated while armed, so that a test can tell what its code
// leaked apart from what the C library keeps for itself. Open addressing
// over a fixed table: the tracker may not allocate.
constexpr size_t TRACKED_SLOTS = size_t{1} << 20U;
constexpr uintptr_t EMPTY_SLOT = 0;
constexpr uintptr_t FREED_SLOT = 1;
uintptr_t tracked[TRACKED_SLOTS];
size_t tracked_live = 0;
std::atomic_flag tracked_lock = ATOMIC_FLAG_INIT;

struct tracker_guard {
    tracker_guard() {
        while (tracked_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~tracker_guard() {
        tracked_lock.clear(std::memory_order_release);
    }
    tracker_guard(const tracker_guard &) = delete;
    tracker_guard &operator=(const tracker_guard &) = delete;
};

size_t slot_of(uintptr_t address) {
    // Blocks are 16-byte aligned: the low bits say nothing.
    return ((address >> 4U) * 0x9E3779B97F4A7C15ULL) & (TRACKED_SLOTS - 1);
}

void track(void *block) {
    auto address = reinterpret_cast<uintptr_t>(block);
    tracker_guard guard;
    if (tracked_live >= TRACKED_SLOTS / 2) {
        return;  // a test that allocates this much checks no leaks anyway
    }
    for (size_t slot = slot_of(address);; slot = (slot + 1) & (TRACKED_SLOTS - 1)) {
        if (tracked[slot] == EMPTY_SLOT || tracked[slot] == FREED_SLOT) {
            tracked[slot] = address;
            tracked_live++;
            return;
        }
    }
}

// True when the block was tracked.
bool untrack(void *block) {
    auto address = reinterpret_cast<uintptr_t>(block);
    tracker_guard guard;
    if (tracked_live == 0) {
        return false;
    }
    for (size_t slot = slot_of(address); tracked[slot] != EMPTY_SLOT;
         slot = (slot + 1) & (TRACKED_SLOTS - 1)) {
        if (tracked[slot] == address) {
            tracked[slot] = FREED_SLOT;
            tracked_live--;
            return true;
        }
    }
    return false;
}

// Counts one allocation; true when it is the one that must fail.
bool must_fail() {
    if (!armed.load(std::memory_order_relaxed)) {
        return false;
    }
    size_t number = counted.fetch_add(1) + 1;
    if (number != fail_at) {
        return false;
    }
    failed_at.store(number);
    errno = ENOMEM;
    return true;
}

void *counted_result(void *block) {
    if (block != nullptr && tracking && armed.load(std::memory_order_relaxed)) {
        track(block);
    }
    return block;
}

size_t number_from(const char *text) {
    return text != nullptr ? strtoul(text, nullptr, 10) : 0;
}

bool text_equals(const char *text, const char *expected) {
    if (text == nullptr) {
        return false;
    }
    for (; *text != '\0' && *text == *expected; ++text, ++expected) {
    }
    return *text == *expected;
}

__attribute__((constructor)) void start_counting() {
    fail_at = number_from(getenv("ALLOC_FAILURE_AT"));
    report_path = getenv("ALLOC_FAILURE_REPORT");
    if (text_equals(getenv("ALLOC_FAILURE_START"), "manual")) {
        tracking = true;
    } else {
        armed = true;
    }
}

// Written with open and write: stdio could allocate, and the allocation
// that failed may have been stdio's.
__attribute__((destructor)) void write_report() {
    if (report_path == nullptr) {
        return;
    }
    char line[96];
    int length = snprintf(line, sizeof line, "allocations=%zu failed_at=%zu\n", counted.load(),
                          failed_at.load());
    int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
        // A lost report shows as a missing line in the test; nothing to do here.
        ssize_t written = write(fd, line, static_cast<size_t>(length));
        (void)written;
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *malloc(size_t size) noexcept {
    return must_fail() ? nullptr : counted_result(__libc_malloc(size));
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size) noexcept {
    return must_fail() ? nullptr : counted_result(__libc_calloc(count, size));
}

__attribute__((visibility("default"))) void *realloc(void *block, size_t size) noexcept {
    if (block != nullptr && size == 0) {
        if (tracking) {
            untrack(block);
        }
        return __libc_realloc(block, 0);  // frees it
    }
    if (must_fail()) {
        return nullptr;  // the old block stays, and stays tracked
    }
    void *grown = __libc_realloc(block, size);
    if (grown != nullptr && block != nullptr) {
        // A block keeps its tracking wherever it moves.
        if (tracking && untrack(block)) {
            track(grown);
        }
        return grown;
    }
    return counted_result(grown);
}

__attribute__((visibility("default"))) void *reallocarray(void *block, size_t count,
                                                          size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    // A zero size frees the block, as realloc does.
    // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI)
    return realloc(block, count * size);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size) noexcept {
    return must_fail() ? nullptr : counted_result(__libc_memalign(alignment, size));
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size) noexcept {
    return memalign(alignment, size);
}

__attribute__((visibility("default"))) void *valloc(size_t size) noexcept {
    return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

__attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment,
                                                          size_t size) noexcept {
    void *block = memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}

__attribute__((visibility("default"))) void free(void *block) noexcept {
    if (block != nullptr && tracking) {
        untrack(block);
    }
    __libc_free(block);
}

__attribute__((visibility("default"))) void alloc_failure_arm(int on) {
    armed = on != 0;
}

__attribute__((visibility("default"))) size_t alloc_failure_count() {
    return counted.load();
}

__attribute__((visibility("default"))) size_t alloc_failure_failed_at() {
    return failed_at.load();
}

__attribute__((visibility("default"))) size_t alloc_failure_outstanding() {
    tracker_guard guard;
    return tracked_live;
}
}
