// SPDX-License-Identifier: MIT
// docs/troubleshooting.md, row by row, for zt_udf: each situation of the
// zt_udf table is made to happen in a real MariaDB server with the built
// plug-in, in a network namespace of the test's own with a name server of
// the test's that answers, says a name does not exist or goes quiet; then
// what zt-udf-check printed (run as an administrator runs it, on the
// server's configuration file at its fixed path), what zt_logger_status()
// returned and what MariaDB answered or logged are compared with the row.
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "dns_stub.h"
#include "files.h"
#include "mariadb_suite.h"
#include "markdown_page.h"
#include "private_network.h"
#include "sql_client.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr const char *PAGE = SOURCE_DIR "/docs/troubleshooting.md";
constexpr const char *GOOD_LINE =
    "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
    "version_zt=1.0 host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=radius\n";
constexpr const char *MISTAKEN_LINE =
    "type=syslog facility=local5 priority=error host_syslog=db1 app_syslog=mariadb "
    "version_zt=1.0 host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=radius\n";
constexpr const char *NAMED_LINE =
    "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
    "version_zt=1.0 host=siem.example.net port=514 timestamp=rfc3164 namespaces=radius\n";
// Nothing listens there: its sends are refused.
constexpr const char *DOWN_LINE =
    "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
    "version_zt=1.0 host=127.0.0.1 port=9 timestamp=rfc3164 namespaces=radius\n";
constexpr int ROWS_TO_A_DOWN_COLLECTOR = 10;

struct suite_state : mariadb_suite {
    std::string folder;
    std::string plugin_dir;  // a copy of the plug-in, which a row takes away
    std::string configuration_file;
    dns_stub stub;
    std::string page;
};

suite_state suite;

// What a situation left behind, in the page's terms.
struct observation {
    std::vector<std::string> checker;  // zt-udf-check's lines
    std::string status;                // zt_logger_status()
    std::vector<std::string> answers;  // MariaDB's answers: a value or an error
    std::vector<std::string> error_log;
};

mariadb_server_options server_options() {
    mariadb_server_options options = built_plugin_server_options(GOOD_LINE);
    options.plugin_dir = suite.plugin_dir;
    return options;
}

void set_up_suite() {
    std::string *failure = &suite.verdict.failure;
    suite.page = read_file(PAGE);
    suite.folder = make_temp_dir("udf-troubleshooting");
    suite.plugin_dir = suite.folder + "/plugin";
    std::error_code copy_error;
    if (suite.folder.empty() || !make_dirs(suite.plugin_dir) ||
        !std::filesystem::copy_file(ZT_UDF_LIBRARY, suite.plugin_dir + "/" ZT_UDF_PLUGIN_FILE,
                                    copy_error) ||
        !write_resolv_conf(suite.folder + "/resolv.conf", failure) ||
        !bind_over(suite.folder + "/resolv.conf", "/etc/resolv.conf", failure) ||
        !start_dns_stub(&suite.stub, "127.0.0.1", failure)) {
        *failure += " (cannot set up the namespace or the plug-in's folder)";
        return;
    }
    if (!start_mariadb_suite(server_options(), ZT_UDF_PLUGIN_FILE,
                             {"zt_logger", "zt_logger_reload"}, &suite) ||
        !create_string_function(suite.connection, "zt_logger_status", ZT_UDF_PLUGIN_FILE,
                                failure)) {
        return;
    }
    suite.configuration_file = suite.server.work_dir + "/usr_local/zt/var/conf/mariadb_zt_udf";
}

std::string answer_of(const std::string &sql) {
    const sql_result result = query_single_value(suite.connection, sql);
    return result.ok ? result.value : result.error;
}

// zt-udf-check on the server's file, at the path the administrator sees.
std::vector<std::string> run_checker() {
    const command_result run =
        run_command({PRIVATE_MOUNTS_SCRIPT, "--usr-local", suite.server.work_dir + "/usr_local",
                     "--", ZT_UDF_CHECK_PROGRAM},
                    "", 30.0);
    return lines_of(run.output);
}

// A situation: the file as it stands, then the statements that show it.
observation observe(const std::vector<std::string> &statements) {
    observation seen;
    const size_t log_from = read_file(suite.server.error_log).size();
    seen.checker = run_checker();
    for (const std::string &sql : statements) {
        seen.answers.push_back(answer_of(sql));
    }
    seen.status = answer_of("SELECT zt_logger_status()");
    seen.error_log = lines_of(read_file(suite.server.error_log).substr(log_from));
    return seen;
}

observation configuration_missing() {
    // The server has not read the file yet: its first statement finds none.
    std::filesystem::remove(suite.configuration_file);
    observation seen;
    seen.checker = run_checker();
    seen.status = answer_of("SELECT zt_logger_status()");
    seen.answers.push_back(answer_of("SELECT zt_logger_reload()"));
    return seen;
}

observation reloaded_with(const std::string &file) {
    write_file(suite.configuration_file, file);
    return observe({"SELECT zt_logger_reload()"});
}

observation name_does_not_exist() {
    set_dns_stub_mode(&suite.stub, dns_stub_mode::answer);
    return reloaded_with(std::string(GOOD_LINE) + NAMED_LINE);
}

observation name_server_silent() {
    set_dns_stub_mode(&suite.stub, dns_stub_mode::silent);
    observation seen = reloaded_with(std::string(GOOD_LINE) + NAMED_LINE);
    set_dns_stub_mode(&suite.stub, dns_stub_mode::answer);
    return seen;
}

observation collector_down() {
    write_file(suite.configuration_file, DOWN_LINE);
    answer_of("SELECT zt_logger_reload()");
    std::vector<std::string> rows(ROWS_TO_A_DOWN_COLLECTOR,
                                  "SELECT zt_logger('radius', 'user', 'alice')");
    observation seen = observe(rows);
    // Refusals come back by ICMP: at least one of the rows met one.
    EXPECT_EQ(answer_of("SELECT JSON_VALUE(zt_logger_status(), '$.lines[0].failed') > 0"), "1")
        << seen.status;
    return seen;
}

observation wrong_arguments() {
    return observe({"SELECT zt_logger('radius', 'user')",
                    "SELECT zt_logger('radius', 'user', 'alice', 'mac')"});
}

observation library_gone() {
    observation seen;
    std::filesystem::remove(suite.plugin_dir + "/" ZT_UDF_PLUGIN_FILE);
    mysql_close(suite.connection);
    suite.connection = nullptr;
    const size_t log_from = read_file(suite.server.error_log).size();
    std::string error;
    if (!restart_mariadb_server(server_options(), &suite.server, &error) ||
        (suite.connection = connect_over_socket(suite.server.socket_path, &error)) == nullptr) {
        ADD_FAILURE() << error;
        return seen;
    }
    seen.error_log = lines_of(read_file(suite.server.error_log).substr(log_from));
    seen.answers.push_back(answer_of("SELECT zt_logger('radius', 'user', 'alice')"));
    return seen;
}

struct situation {
    const char *name;  // the row's first cell
    observation (*make)();
};

const situation SITUATIONS[] = {
    {"the configuration file is missing (the server read it at its first statement)",
     configuration_missing},
    {"a line with a mistake (here `priority=error`) beside a good one",
     [] { return reloaded_with(std::string(GOOD_LINE) + MISTAKEN_LINE); }},
    {"no line the logger can use", [] { return reloaded_with(MISTAKEN_LINE); }},
    {"a collector's host name does not exist", name_does_not_exist},
    {"the name server does not answer", name_server_silent},
    {"the collector is down (nothing listens on its port)", collector_down},
    {"a call with the wrong number of arguments", wrong_arguments},
    {"the library is gone, the functions still registered (`apt-get purge zt-udf` before the "
     "unregister script)",
     library_gone},
};

std::string listed(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += "\n    " + line;
    }
    return text.empty() ? "nothing" : text;
}

// Each of the cell's patterns must be part of some line.
std::string find_in_lines(const std::string &column, const std::string &cell,
                          const std::vector<std::string> &lines) {
    std::string problems;
    for (const std::string &pattern : code_spans(cell)) {
        bool found = false;
        for (const std::string &line : lines) {
            found = found || pattern_found_in(pattern, line);
        }
        if (!found) {
            problems.append(column).append(": no ").append(pattern).append(" in");
            problems.append(listed(lines)).append("\n");
        }
    }
    return problems;
}

// An answer is matched whole; a line of the error log in part.
std::string find_in_answers(const std::string &cell, const observation &seen) {
    std::string problems;
    for (const std::string &pattern : code_spans(cell)) {
        bool found = false;
        for (const std::string &answer : seen.answers) {
            found = found || pattern_matches(pattern, answer);
        }
        for (const std::string &line : seen.error_log) {
            found = found || pattern_found_in(pattern, line);
        }
        if (!found) {
            problems.append("MariaDB says: no ").append(pattern).append(" among the answers");
            problems.append(listed(seen.answers)).append("\n  or in the error log:");
            problems.append(listed(seen.error_log)).append("\n");
        }
    }
    return problems;
}

}  // namespace

class udf_troubleshooting : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        if (in_private_network() && can_run_mariadb_suite(&suite)) {
            set_up_suite();
        }
    }

    static void TearDownTestSuite() {
        stop_mariadb_suite(&suite);
        stop_dns_stub(&suite.stub);
        remove_dir_tree(suite.folder);
    }

  protected:
    void SetUp() override {
        expect_private_network();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        report_verdict(suite.verdict);
    }
};

TEST_F(udf_troubleshooting, rows_are_what_the_checker_the_status_and_mariadb_show) {
    markdown_table table;
    std::string error;
    ASSERT_TRUE(read_marked_table(suite.page, "<!-- checked: zt_udf -->", &table, &error)) << error;
    ASSERT_EQ(table.header.size(), 5u);
    std::vector<std::string> page_rows;
    for (const auto &cells : table.rows) {
        page_rows.push_back(cells[0]);
    }
    std::vector<std::string> made;
    for (const situation &s : SITUATIONS) {
        made.emplace_back(s.name);
    }
    ASSERT_EQ(page_rows, made) << "the page's rows and the situations this test makes differ";
    for (size_t i = 0; i < std::size(SITUATIONS); i++) {
        const std::vector<std::string> &cells = table.rows[i];
        const observation seen = SITUATIONS[i].make();
        const std::string problems =
            find_in_lines("zt-udf-check says", cells[1], seen.checker) +
            find_in_lines("zt_logger_status() shows", cells[2], {seen.status}) +
            find_in_answers(cells[3], seen);
        printf("[%s] %s\n", SITUATIONS[i].name, problems.empty() ? "as the page says" : "differs");
        EXPECT_EQ(problems, "") << "row \"" << SITUATIONS[i].name << "\":\n" << problems;
    }
}

}  // namespace zt
