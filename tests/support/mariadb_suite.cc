// SPDX-License-Identifier: MIT
#include "mariadb_suite.h"

#include "sql_client.h"

namespace test_support {

// Takes the server a suite shares through three calls on one record: the check, which also sets up
// the client library, then the start, then the stop. A start that fails midway returns at once and
// leaves what it already opened in the record, so the stop is what releases it.
bool can_run_mariadb_suite(mariadb_suite *suite) {
    const std::string unavailable =
        mariadb_server_unavailable(MARIADBD_PROGRAM, MARIADB_INSTALL_DB_PROGRAM);
    if (!unavailable.empty()) {
        cannot_run_here(&suite->verdict, unavailable);
        return false;
    }
    mysql_library_init(0, nullptr, nullptr);
    return true;
}

bool start_mariadb_suite(const mariadb_server_options &options, const std::string &plugin_file,
                         const std::vector<std::string> &functions, mariadb_suite *suite) {
    std::string *failure = &suite->verdict.failure;
    if (!start_mariadb_server(options, &suite->server, failure)) {
        return false;
    }
    suite->connection = connect_over_socket(suite->server.socket_path, failure);
    if (suite->connection == nullptr) {
        return false;
    }
    for (const std::string &function : functions) {
        if (!create_integer_function(suite->connection, function, plugin_file, failure)) {
            return false;
        }
    }
    return true;
}

void stop_mariadb_suite(mariadb_suite *suite) {
    if (suite->connection != nullptr) {
        mysql_close(suite->connection);
        // Cleared so that a second stop does not close the same handle again.
        suite->connection = nullptr;
    }
    stop_mariadb_server(&suite->server);
}

}  // namespace test_support
