// SPDX-License-Identifier: MIT
#include "files.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

// Whole-file reads and writes for tests, plus temporary files and folders made and removed.
// read_file is the base: tail_of_file cuts its result, and wait_for_lines calls it again on each
// poll until enough lines are there. Failures come back as an empty string, false or -1, so
// callers must check the result. No state is kept between calls.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);

// Returning 0 keeps nftw walking; a failed remove does not end the clean-up of the rest.
int remove_entry(const char *path, const struct stat * /*info*/, int /*type*/, FTW * /*ftw*/) {
    remove(path);
    return 0;
}

}  // namespace

std::string read_file(const std::string &path) {
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    fclose(file);
    return text;
}

// With 5000 bytes in the file and bytes = 3000, the text from offset 2000 on is returned. A
// shorter file comes back whole.
std::string tail_of_file(const std::string &path, size_t bytes) {
    std::string text = read_file(path);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

bool write_file(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose flushes buffered bytes and may fail even after a full fwrite. It stands first so that
    // the file is closed after a short write too.
    return fclose(file) == 0 && written;
}

// A last line without a line end still counts here, unlike in wait_for_lines: "a\nb" gives two
// lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> wait_for_lines(const std::string &path, size_t count,
                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string text = read_file(path);
        std::vector<std::string> lines;
        // Only whole lines count: the writer may be half-way through one.
        for (size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) {
            return lines;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

std::string make_temp_dir(const char *prefix) {
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return "";
    }
    return pattern;
}

std::string make_temp_file(const std::string &pattern) {
    std::string path = pattern;
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        return "";
    }
    close(fd);
    return path;
}

bool make_dirs(const std::string &path) {
    // For "/tmp/a/b" this makes "/tmp", "/tmp/a", then the whole path once no slash is left.
    // Starting at 1 skips the root slash.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

void remove_dir_tree(const std::string &path) {
    if (!path.empty()) {
        // FTW_DEPTH visits a folder after its contents, so it is empty when removed. FTW_PHYS
        // keeps the walk from following symbolic links out of the tree.
        nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

int open_descriptor_count() {
    DIR *directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return -1;
    }
    int count = 0;
    while (readdir(directory) != nullptr) {
        count++;
    }
    closedir(directory);
    return count;
}

}  // namespace test_support
