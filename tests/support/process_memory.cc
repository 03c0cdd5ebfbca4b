// SPDX-License-Identifier: MIT
#include "process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace test_support {

namespace {

// Whether a mapping of the process holds the text, read piece by piece
// (the pieces overlap by the text's length).
bool mapping_holds(int mem, unsigned long start, unsigned long end, const std::string &text) {
    constexpr unsigned long PIECE = 1UL << 20U;
    std::string bytes;
    for (unsigned long at = start; at < end; at += PIECE) {
        // The tail of the previous piece stays in front of the new one, so a text cut by the
        // boundary is still found. With an 8-byte text, 3 bytes ending one piece and 5 starting
        // the next meet in the buffer, because the last 8 bytes were kept.
        size_t keep = std::min(bytes.size(), text.size());
        bytes.erase(0, bytes.size() - keep);
        size_t length = std::min(PIECE, end - at);
        bytes.resize(keep + length);
        ssize_t got = pread(mem, bytes.data() + keep, length, static_cast<off_t>(at));
        // Cuts the buffer back to what was really read; a failed pread adds nothing.
        bytes.resize(keep + (got > 0 ? static_cast<size_t>(got) : 0));
        if (bytes.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> texts_in_process_memory(pid_t pid, const std::vector<std::string> &texts) {
    // 1 GiB; a larger mapping is skipped whole.
    constexpr unsigned long LARGEST_MAPPING = 1UL << 30U;
    std::vector<std::string> found;
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream maps(dir + "/maps");
    int mem = open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::string line;
    while (mem >= 0 && std::getline(maps, line)) {
        // "START-END PERMS ...", the addresses in hex.
        char *after = nullptr;
        unsigned long start = strtoul(line.c_str(), &after, 16);
        // For "1000-3000 rw-p" this gives start 0x1000 and end 0x3000 and leaves `after` at the
        // space before the permissions. Without a dash, end is 0 and the line is dropped below.
        unsigned long end = *after == '-' ? strtoul(after + 1, &after, 16) : 0;
        // end <= start is tested first, as the unsigned difference would wrap otherwise.
        if (end <= start || end - start > LARGEST_MAPPING || after[0] != ' ' || after[1] != 'r') {
            continue;
        }
        for (const std::string &text : texts) {
            if (mapping_holds(mem, start, end, text)) {
                // At most one entry per text and mapping, since the search stops at the first
                // match.
                found.push_back(text);
                found.back().append(" in ").append(line);
            }
        }
    }
    if (mem >= 0) {
        close(mem);
    }
    return found;
}

}  // namespace test_support
