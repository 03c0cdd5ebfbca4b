// SPDX-License-Identifier: MIT
// Files and folders of a test: whole files as text (configurations, the
// logs of the services a test starts) and throwaway folders under /tmp.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The file's bytes; "" when it cannot be opened.
std::string read_file(const std::string &path);

// At most the last `bytes` of the file, for error messages.
std::string tail_of_file(const std::string &path, size_t bytes = 3000);

// Replaces the file's content; false when it could not be written whole.
bool write_file(const std::string &path, const std::string &text);

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string &text);

// The lines of the file at `path` (each without its line end), once it holds
// at least `count` of them or when `timeout` has passed.
std::vector<std::string> wait_for_lines(const std::string &path, size_t count,
                                        std::chrono::milliseconds timeout);

// A fresh folder /tmp/PREFIX.XXXXXX; "" when it cannot be made.
std::string make_temp_dir(const char *prefix);

// A fresh empty file from a mkstemp pattern (".../nameXXXXXX"); "" on failure.
std::string make_temp_file(const std::string &pattern);

// Every missing folder on the way to `path`, with mode 0755.
bool make_dirs(const std::string &path);

// The folder and all it holds; safe on "".
void remove_dir_tree(const std::string &path);

// Number of open file descriptors of this process.
int open_descriptor_count();

}  // namespace test_support
