// SPDX-License-Identifier: MIT
// Just enough of the MariaDB client for the plug-in's integration tests: a
// connection over the server's unix socket and single-value queries.
#pragma once

#include <mysql.h>

#include <string>

namespace test_support {

// One-value answer of a query, or the server's error.
struct sql_result {
    bool ok = false;
    bool is_null = false;
    std::string value;              // first column of the first row, bytes as sent
    unsigned int error_number = 0;  // when !ok
    std::string error;              // when !ok
};

// Connects as root to the database "mysql"; nullptr with `error` set on failure.
MYSQL *connect_over_socket(const std::string &socket_path, std::string *error);

sql_result query_single_value(MYSQL *connection, const std::string &sql);

// Runs a statement that returns no rows.
sql_result execute_statement(MYSQL *connection, const std::string &sql);

// CREATE FUNCTION `function` RETURNS INTEGER SONAME `library_file`; on
// failure `failure` says so with the server's error.
bool create_integer_function(MYSQL *connection, const std::string &function,
                             const std::string &library_file, std::string *failure);

// The same, RETURNS STRING.
bool create_string_function(MYSQL *connection, const std::string &function,
                            const std::string &library_file, std::string *failure);

}  // namespace test_support
