// SPDX-License-Identifier: MIT
#include "sql_client.h"

#include <string>

namespace test_support {

namespace {

// Runs SQL through the MySQL C client and turns each outcome into a plain result: success with a
// value, or an error number and text. The connection opened over the socket is passed to the other
// functions, which leave it open, so closing it is up to the caller. Errors are read from the
// connection straight after the failing call, because the next call on it replaces them. Creating
// a loadable function is one more statement sent the same way.
sql_result failure_of(MYSQL *connection) {
    sql_result result;
    result.error_number = mysql_errno(connection);
    result.error = mysql_error(connection);
    return result;
}

}  // namespace

// Logs in as root without a password, with the "mysql" database selected. On success the caller
// owns the handle.
MYSQL *connect_over_socket(const std::string &socket_path, std::string *error) {
    MYSQL *connection = mysql_init(nullptr);
    if (connection == nullptr) {
        *error = "mysql_init: out of memory";
        return nullptr;
    }
    if (mysql_real_connect(connection, nullptr, "root", nullptr, "mysql", 0, socket_path.c_str(),
                           0) == nullptr) {
        *error = mysql_error(connection);
        // The error text belongs to the handle, so it is copied out before this frees it.
        mysql_close(connection);
        return nullptr;
    }
    return connection;
}

// Looks at the first column of the first row alone. The whole result is fetched to the client, so
// further rows do not block the next statement.
sql_result query_single_value(MYSQL *connection, const std::string &sql) {
    if (mysql_real_query(connection, sql.data(), sql.size()) != 0) {
        return failure_of(connection);
    }
    MYSQL_RES *rows = mysql_store_result(connection);
    if (rows == nullptr) {
        sql_result result = failure_of(connection);
        // No result set and no error number means that the statement succeeded but yields no rows
        // by nature, as an UPDATE does.
        if (result.error_number == 0) {
            result.error = "the statement returned no rows";
        }
        return result;
    }
    sql_result result;
    MYSQL_ROW row = mysql_fetch_row(rows);
    if (row == nullptr) {
        result.error = "the statement returned an empty result";
    } else {
        result.ok = true;
        // SQL NULL counts as success and is told from an empty string by this flag.
        result.is_null = row[0] == nullptr;
        if (!result.is_null) {
            // The length comes from the client library, so a value with zero bytes inside is
            // copied whole; the copy must be made before the rows are freed.
            result.value.assign(row[0], mysql_fetch_lengths(rows)[0]);
        }
    }
    mysql_free_result(rows);
    return result;
}

// For statements without a result set: rows left unfetched would make the next query on the
// connection fail as out of sync.
sql_result execute_statement(MYSQL *connection, const std::string &sql) {
    if (mysql_real_query(connection, sql.data(), sql.size()) != 0) {
        return failure_of(connection);
    }
    sql_result result;
    result.ok = true;
    return result;
}

namespace {

// For function f and library l.so, the integer case sends: CREATE FUNCTION f RETURNS INTEGER
// SONAME 'l.so'. *failure is written only when that fails.
bool create_function(MYSQL *connection, const std::string &function, const char *returns,
                     const std::string &library_file, std::string *failure) {
    const sql_result created =
        execute_statement(connection, "CREATE FUNCTION " + function + " RETURNS " + returns +
                                          " SONAME '" + library_file + "'");
    if (!created.ok) {
        *failure = "CREATE FUNCTION failed: " + created.error;
    }
    return created.ok;
}

}  // namespace

// The server takes the return type from the statement, not from the library, so it must match what
// the compiled function returns.
bool create_integer_function(MYSQL *connection, const std::string &function,
                             const std::string &library_file, std::string *failure) {
    return create_function(connection, function, "INTEGER", library_file, failure);
}

bool create_string_function(MYSQL *connection, const std::string &function,
                            const std::string &library_file, std::string *failure) {
    return create_function(connection, function, "STRING", library_file, failure);
}

}  // namespace test_support
