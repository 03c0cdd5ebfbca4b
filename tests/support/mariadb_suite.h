// SPDX-License-Identifier: MIT
// The throwaway server a suite's cases share: started once, in the suite's
// SetUpTestSuite, with the built plug-in loaded and its functions created
// over one connection. A suite's record derives from it and adds its own
// collectors.
#pragma once

#include <mysql.h>

#include <string>
#include <vector>

#include "mariadb_server.h"
#include "verdict.h"

namespace test_support {

struct mariadb_suite {
    mariadb_server server;
    MYSQL *connection = nullptr;
    suite_verdict verdict;  // each case's SetUp reports it (report_verdict)
};

// Whether this machine can run the server (root, the programs installed);
// when it cannot, the verdict says why (a skip, or a failure under CI) and
// the answer is false. Starts the client library.
bool can_run_mariadb_suite(mariadb_suite *suite);

// Starts the server, connects as root and creates each of `functions`
// (integer functions of `plugin_file`); false with the verdict's failure set
// when any step fails.
bool start_mariadb_suite(const mariadb_server_options &options, const std::string &plugin_file,
                         const std::vector<std::string> &functions, mariadb_suite *suite);

// Closes the connection and stops the server; safe on one never started.
void stop_mariadb_suite(mariadb_suite *suite);

}  // namespace test_support
