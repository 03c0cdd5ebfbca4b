// SPDX-License-Identifier: MIT
// Whole files as text, for the tests' configuration files and the logs of
// the services they start.
#ifndef BELQUIN_TESTS_SUPPORT_FILE_TEXT_H
#define BELQUIN_TESTS_SUPPORT_FILE_TEXT_H

#include <string>

// The file's bytes; "" when it cannot be opened.
std::string read_file(const std::string &path);

// Replaces the file's content; false when it could not be written whole.
bool write_file(const std::string &path, const std::string &text);

#endif
