// SPDX-License-Identifier: MIT
// The checker against a file that shows every outcome a line can have, and
// the program itself: its exit statuses and a test event sent to a UDP
// listener on 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check_configuration.h"
#include "child_process.h"
#include "test_support.h"

namespace {

using zt::testing::temporary_file;

// Everything a line needs besides type, host, port and namespaces.
#define HEADER_KEYS \
    "facility=local5 priority=info host_syslog=db1 app_syslog=mariadb version_zt=1.0"
// An accepted line up to its namespace list, which the cases append; used alone it shows the
// missing list. Local5 is facility 21 and info is severity 6, so its frames begin with <174>, from
// 21 * 8 + 6.
#define COMPLETE "type=syslog " HEADER_KEYS " host=127.0.0.1 port=5514"
// Told on the line after the timestamp mode of every accepted line without
// timestamp=rfc3164.
#define NO_HOST_HINT                                                                   \
    "  hint: rsyslog and syslog-ng will not find the host and program names in these " \
    "frames; add timestamp=rfc3164\n"

// One line of the file and the texts its block in the report must contain. They are searched for
// as substrings, so neither their order nor further text in the block is checked.
struct line_case {
    std::string line;  // without its newline
    std::vector<std::string> told;
};

// With 300 bytes it is over the limit of 255 for both the host and the port value.
const std::string LONG_NAME(300, 'h');

const std::vector<line_case> MIXED_FILE = {
    {"# type=syslog " HEADER_KEYS " host=127.0.0.1 port=5514 namespaces=r", {"comment, skipped"}},
    {"", {"shorter than 3 characters, skipped"}},
    {"x", {"shorter than 3 characters, skipped"}},
    {"type=syslog facility=auth priority=warn host_syslog=db1 app_syslog=mariadb version_zt=2.1 "
     "host=127.0.0.1 port=514 namespaces=radius,,dhcp",
     {"accepted, 3 namespaces: \"radius\" \"\" \"dhcp\"\n",
      "collector 127.0.0.1:514 (host \"127.0.0.1\" port \"514\")",
      "facility \"auth\" is authpriv (10), priority \"warn\" is warning (4), PRI <84>",
      "host_syslog \"db1\", app_syslog \"mariadb\", version_zt \"2.1\"",
      "timestamp none: frames carry no time\n" NO_HOST_HINT}},
    {" #" COMPLETE " namespaces=indented",
     {"accepted, 1 namespace: \"indented\"", "only a \"#\" in the first column makes a comment",
      NO_HOST_HINT}},
    {COMPLETE " timestamp=rfc3164 namespaces=a,b host=127.0.0.2\r",
     {"accepted, 2 namespaces: \"a\" \"b host=127.0.0.2\\r\"", "collector 127.0.0.1:5514",
      "timestamp rfc3164: each frame carries the local time", "note: a namespace holds \"=\"",
      "ends in a carriage return"}},
    {COMPLETE " timestamp=RFC3164 namespaces=c",
     {"timestamp none: \"RFC3164\" is not rfc3164, so frames carry no time\n" NO_HOST_HINT}},
    {"type=udp " HEADER_KEYS " host=127.0.0.1 port=5514 namespaces=r",
     {"skipped: type \"udp\" is not accepted"}},
    {HEADER_KEYS " host=127.0.0.1 port=5514 namespaces=r", {"skipped: \"type=\" is missing"}},
    {"type=syslog priority=info host_syslog=h app_syslog=a version_zt=1 host=127.0.0.1 port=1 "
     "namespaces=r",
     {"dropped: \"facility=\" is missing"}},
    {"type=syslog facility=local8 priority=info host_syslog=h app_syslog=a version_zt=1 "
     "host=127.0.0.1 port=1 namespaces=r",
     {"dropped: facility \"local8\" is not in the facility table"}},
    {"type=syslog facility=local5 host_syslog=h app_syslog=a version_zt=1 host=127.0.0.1 port=1 "
     "namespaces=r",
     {"dropped: \"priority=\" is missing"}},
    {"type=syslog facility=local5 priority=info\thost_syslog=h app_syslog=a version_zt=1 "
     "host=127.0.0.1 port=1 namespaces=r",
     {"dropped: priority \"info\\thost_syslog=h\" is not in the priority table"}},
    {"type=syslog facility=local5 priority=info app_syslog=a version_zt=1 host=127.0.0.1 port=1 "
     "namespaces=r",
     {"dropped: \"host_syslog=\" is missing"}},
    {"type=syslog facility=local5 priority=info host_syslog=h version_zt=1 host=127.0.0.1 port=1 "
     "namespaces=r",
     {"dropped: \"app_syslog=\" is missing"}},
    {"type=syslog facility=local5 priority=info host_syslog=h app_syslog=a host=127.0.0.1 port=1 "
     "namespaces=r",
     {"dropped: \"version_zt=\" is missing"}},
    {"type=syslog " HEADER_KEYS " port=5514 namespaces=r", {"dropped: \"host=\" is missing"}},
    {"type=syslog " HEADER_KEYS " host=" + LONG_NAME + " port=5514 namespaces=r",
     {"dropped: the \"host=\" value is longer than 255 bytes"}},
    {"type=syslog " HEADER_KEYS " host=127.0.0.1 namespaces=r", {"dropped: \"port=\" is missing"}},
    {"type=syslog " HEADER_KEYS " host=127.0.0.1 port=" + LONG_NAME + " namespaces=r",
     {"dropped: the \"port=\" value is longer than 255 bytes"}},
    {"type=syslog " HEADER_KEYS " host=" UNRESOLVABLE_HOST " port=5514 namespaces=r",
     {"dropped: host \"" UNRESOLVABLE_HOST "\" port \"5514\" did not resolve"}},
    {"type=syslog " HEADER_KEYS " host=127.0.0.1 port=no-such-service namespaces=r",
     {"dropped: host \"127.0.0.1\" port \"no-such-service\" did not resolve"}},
    {COMPLETE, {"dropped: \"namespaces=\" is missing"}},
    {COMPLETE " namespaces=", {"dropped: the \"namespaces=\" list is empty"}},
};

// Every line gets its newline, the last one too, so the empty case becomes a bare newline. A last
// line without one has its own test.
std::string file_text(const std::vector<line_case> &cases) {
    std::string text;
    for (const line_case &one : cases) {
        text += one.line + "\n";
    }
    return text;
}

// Splits the report into the text told about each line ("line N: ...").
std::vector<std::string> blocks_by_line(const std::string &report) {
    std::vector<std::string> blocks;
    size_t start = report.find("line 1: ");
    while (start != std::string::npos) {
        size_t next = report.find("\nline ", start);
        blocks.push_back(
            report.substr(start, next == std::string::npos ? std::string::npos : next + 1 - start));
        start = next == std::string::npos ? next : next + 1;
    }
    return blocks;
}

std::string check_text(const std::string &text, zt_check::check_summary *summary,
                       std::vector<std::string> *namespaces) {
    const temporary_file file(text);
    FILE *in = fopen(file.path.c_str(), "r");
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    zt::configuration *records = nullptr;
    int records_len = 0;
    zt_check::check_configuration(in, out, &records, &records_len, summary);
    fclose(in);
    fclose(out);
    std::string report(buffer, size);
    free(buffer);
    *namespaces = zt::testing::namespaces_of(records, records_len);
    zt_check::release_records(records, records_len);
    return report;
}

TEST(check_configuration, tells_what_becomes_of_every_line) {
    zt_check::check_summary summary;
    std::vector<std::string> namespaces;
    const std::string report = check_text(file_text(MIXED_FILE), &summary, &namespaces);

    const std::vector<std::string> blocks = blocks_by_line(report);
    ASSERT_EQ(blocks.size(), MIXED_FILE.size()) << report;
    for (size_t i = 0; i < MIXED_FILE.size(); i++) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + MIXED_FILE[i].line);
        EXPECT_EQ(blocks[i].rfind("line " + std::to_string(i + 1) + ": ", 0), 0U);
        for (const std::string &told : MIXED_FILE[i].told) {
            EXPECT_NE(blocks[i].find(told), std::string::npos)
                << "expected: " << told << "\ngot: " << blocks[i];
        }
    }
    // The hint is for lines without the timestamp only: the stamped line
    // (line 6) goes without it.
    EXPECT_EQ(blocks[5].find("hint:"), std::string::npos) << blocks[5];
    EXPECT_EQ(summary.lines, static_cast<int>(MIXED_FILE.size()));
    EXPECT_EQ(summary.accepted_lines, 4);
    EXPECT_EQ(summary.read_error, 0);
    // The table is the library's: file order, list order.
    EXPECT_EQ(namespaces, (std::vector<std::string>{"radius", "", "dhcp", "indented", "a",
                                                    "b host=127.0.0.2\r", "c"}));
}

// The text ends right after "radius". The line must still be counted and its namespace kept whole,
// without a missing last letter or a stray byte.
TEST(check_configuration, last_line_without_newline_is_read) {
    zt_check::check_summary summary;
    std::vector<std::string> namespaces;
    const std::string report =
        check_text("# only\n" COMPLETE " namespaces=radius", &summary, &namespaces);
    // The newline in the expected text belongs to the report and shows that "radius" is the whole
    // list.
    EXPECT_NE(report.find("line 2: accepted, 1 namespace: \"radius\"\n"), std::string::npos)
        << report;
    EXPECT_EQ(summary.lines, 2);
}

// Runs the built program with `arguments`, no shell in between.
command_result run_checker(std::vector<std::string> arguments) {
    // The list is taken by value, so the program's path can be put in front without touching the
    // caller's arguments.
    arguments.insert(arguments.begin(), ZT_UDF_CHECK_PROGRAM);
    return run_command(arguments, "", 30);
}

// The statuses covered are 0 when a line is accepted, 1 when none is, 2 when the file cannot be
// opened and 64 for wrong usage.
TEST(zt_udf_check_program, exit_status_tells_whether_any_line_is_accepted) {
    const temporary_file mixed(file_text(MIXED_FILE));
    // Three ways not to be accepted: a comment, a line dropped for its missing namespace list, and
    // a line skipped for its type.
    const temporary_file none_accepted("# nothing\n" COMPLETE "\ntype=udp\n");
    // The texts are searched for anywhere in the output. The 7 records of the first case are the
    // namespaces of the accepted lines, 3 + 1 + 2 + 1.
    struct {
        std::vector<std::string> arguments;
        int status;
        std::string told;
    } const cases[] = {
        {{mixed.path}, 0, ": 24 lines, 4 accepted, 7 destination records\n"},
        {{none_accepted.path}, 1, "No line is accepted: zt_logger sends nothing."},
        {{"/nonexistent/mariadb_zt_udf"}, 2, "cannot open /nonexistent/mariadb_zt_udf"},
        {{mixed.path, "second-file"}, 64, "only one FILE may be given"},
        {{mixed.path, "--send"}, 64, "--send needs NAMESPACE KEY VALUE"},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.arguments.back());
        const command_result result = run_checker(one.arguments);
        EXPECT_EQ(result.exit_status, one.status) << result.output;
        EXPECT_NE(result.output.find(one.told), std::string::npos) << result.output;
    }
}

TEST(zt_udf_check_program, send_delivers_the_datagram_it_prints) {
    // The listener exists before the configuration is written, since its port goes into both
    // lines.
    const zt::testing::udp_listener listener;
    const std::string port = std::to_string(listener.port);
    // Both namespaces lead to the same listener. A datagram wrongly sent for "dhcp" would
    // therefore arrive here as well and be seen by the second receive.
    const temporary_file file("type=syslog " HEADER_KEYS " host=127.0.0.1 port=" + port +
                              " namespaces=radius\n"
                              "type=syslog " HEADER_KEYS " host=127.0.0.1 port=" +
                              port + " namespaces=dhcp\n");

    // The event has five arguments, the namespace and two pairs. The value "a=b|c" shows how each
    // of the two special characters is written in a CEF value.
    const command_result result =
        run_checker({file.path, "--send", "radius", "user", "alice", "note", "a=b|c"});

    EXPECT_EQ(result.exit_status, 0) << result.output;
    std::string datagram;
    ASSERT_TRUE(listener.receive(&datagram)) << result.output;
    // The program runs as a child whose process id is not known here, so the datagram is compared
    // in two parts, before and after the id.
    EXPECT_EQ(datagram.rfind("<174> db1 mariadb[", 0), 0U) << datagram;
    // In the value the equals sign gets a backslash and the bar stays as it is. The empty field
    // between the version and the namespace is part of the format.
    const std::string cef = "]: CEF:0|Vantorel|Quorvane|1.0||radius|0|user=alice note=a\\=b|c";
    EXPECT_EQ(datagram.substr(datagram.size() - cef.size()), cef);
    // The program must print the same bytes that arrived, and their true count. The text has no
    // control bytes, so the printable form equals the datagram.
    EXPECT_NE(result.output.find("namespace \"radius\": sent " + std::to_string(datagram.size()) +
                                 " bytes to 127.0.0.1:" + port + "\n  " + datagram + "\n"),
              std::string::npos)
        << result.output;
    // Only the matching destination was sent to.
    EXPECT_FALSE(listener.receive(&datagram, 200)) << datagram;
}

// Two kinds of events that send nothing: one with a namespace no line lists, and ones whose
// argument count the SQL function refuses.
TEST(zt_udf_check_program, send_reports_what_the_function_would_not_do) {
    const temporary_file file("type=syslog " HEADER_KEYS
                              " host=127.0.0.1 port=5514 namespaces=radius\n");
    // A namespace without a destination is status 1, a refused count is 64. "radius user alice
    // note" makes 4 arguments, an even number that leaves a key without its value; "radius" alone
    // is below the minimum of 3. Those two use a namespace the file does list, so the count is
    // what stops them.
    struct {
        std::vector<std::string> arguments;
        int status;
        std::string told;
    } const cases[] = {
        {{file.path, "--send", "dhcp", "user", "alice"},
         1,
         "no destination serves namespace \"dhcp\": nothing sent"},
        {{file.path, "--send", "radius", "user", "alice", "note"},
         64,
         "LOGGER(): expects an odd number of arguements 4"},
        {{file.path, "--send", "radius"}, 64, "LOGGER(): must have at least 3 args"},
    };
    for (const auto &one : cases) {
        // Index 2 is the namespace, which follows the file and --send.
        SCOPED_TRACE(one.arguments[2]);
        const command_result result = run_checker(one.arguments);
        EXPECT_EQ(result.exit_status, one.status) << result.output;
        EXPECT_NE(result.output.find(one.told), std::string::npos) << result.output;
    }
}

}  // namespace
