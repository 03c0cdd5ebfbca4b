// SPDX-License-Identifier: MIT
// The checker against a file that shows every outcome a line can have, and
// the program itself: its exit statuses and a test event sent to a UDP
// listener on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "check_configuration.h"
#include "child_process.h"
#include "files.h"
#include "udf_helpers.h"
#include "verdict.h"

namespace zt_check {

namespace {

using test_support::command_result;
using test_support::read_file;
using test_support::run_command;
using test_support::write_file;
using zt::testing::temporary_file;

// Everything a line needs besides type, host, port and namespaces.
#define HEADER_KEYS \
    "facility=local5 priority=info host_syslog=db1 app_syslog=mariadb version_zt=1.0"
#define COMPLETE "type=syslog " HEADER_KEYS " host=127.0.0.1 port=5514"
// Told on the line after the timestamp mode of every accepted line without
// timestamp=rfc3164.
#define NO_HOST_HINT                                                                   \
    "  hint: rsyslog and syslog-ng will not find the host and program names in these " \
    "frames; add timestamp=rfc3164\n"

// One configuration line and the pieces of text its part of the report must hold.
struct line_case {
    std::string line;  // without its newline
    // Each piece is looked for on its own, in no particular order, and further text in the report
    // does not fail the case. The unresolvable host uses this: two pieces stand around the
    // resolver's own error text, which differs between systems.
    std::vector<std::string> told;
};

// 300 bytes, so over the 255 allowed for a host or port value. It has to be defined above
// MIXED_FILE, whose initializer reads it: globals of one source file are initialized in the order
// they are defined.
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
      std::string("timestamp none: frames carry no time\n") + NO_HOST_HINT,
      "warning: namespace \"\" begins namespace \"dhcp\""}},
    {" #" COMPLETE " namespaces=indented",
     {"accepted, 1 namespace: \"indented\"", "only a \"#\" in the first column makes a comment",
      NO_HOST_HINT, "warning: \"type=\" is first found inside \"#type=syslog\""}},
    {COMPLETE " timestamp=rfc3164 namespaces=a,b host=127.0.0.2\r",
     {"accepted, 2 namespaces: \"a\" \"b host=127.0.0.2\\r\"", "collector 127.0.0.1:5514",
      "timestamp rfc3164: each frame carries the local time", "note: a namespace holds \"=\"",
      "warning: the line ends in a carriage return"}},
    {COMPLETE " timestamp=RFC3164 namespaces=c",
     {std::string("timestamp none: \"RFC3164\" is not rfc3164, so frames carry no time\n") +
      NO_HOST_HINT}},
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
    {"type=syslog " HEADER_KEYS " host=" UNRESOLVABLE_HOST " port=5514 namespaces=waits",
     {"accepted, 1 namespace: \"waits\"\n  collector waiting (host \"" UNRESOLVABLE_HOST
      "\" port \"5514\")",
      "warning: host \"" UNRESOLVABLE_HOST "\" did not resolve: ",
      "; the logger keeps the line but sends nothing to it until a look-up in the background "
      "resolves the name\n"}},
    {"type=syslog " HEADER_KEYS " host=127.0.0.1 port=no-such-service namespaces=r",
     {"dropped: port \"no-such-service\" is no number and no UDP service"}},
    {"type=syslog " HEADER_KEYS " host=127.0.0.1 port=99999 namespaces=r",
     {"dropped: port \"99999\" is outside 1-65535"}},
    {"type=syslog " HEADER_KEYS " host=127.0.0.1 port=0 namespaces=r",
     {"dropped: port \"0\" is outside 1-65535"}},
    {"type=syslog " HEADER_KEYS " host= port=5514 namespaces=r",
     {"dropped: the \"host=\" value is empty"}},
    {COMPLETE, {"dropped: \"namespaces=\" is missing"}},
    {COMPLETE " namespaces=", {"dropped: the \"namespaces=\" list is empty"}},
};

// Ends every line with a newline, the last one too. An entry that ends in "\r" therefore comes out
// as a CRLF line, which is how the carriage return case is made.
std::string file_text(const std::vector<line_case> &cases) {
    std::string text;
    for (const line_case &one : cases) {
        text += one.line + "\n";
    }
    return text;
}

// Splits the report into the text told about each line, by the line's
// number ("line N: ..." and the indented and warning lines under it);
// comment lines are told in one line of their own, under the first number.
std::map<int, std::string> blocks_by_line(const std::string &report) {
    std::map<int, std::string> blocks;
    // Finds the first block. A search for "\nline " alone would miss a block at the very start of
    // the report, where no newline stands before it, so that place is tested first.
    size_t start = report.rfind("line ", 0) == 0 ? 0 : report.find("\nline ");
    while (start != std::string::npos) {
        // Except for a block at offset 0, start is on the newline before the word "line"; step
        // over it so that the block begins with its own text.
        start += report[start] == '\n' ? 1 : 0;
        const size_t next = report.find("\nline", start);
        const auto number = static_cast<int>(
            strtol(report.c_str() + start + report.substr(start).find(' ') + 1, nullptr, 10));
        // The + 1 keeps the newline that ends the block, since some expected texts end in "\n".
        // The last block has no successor and runs to the end of the report, with whatever is told
        // after it.
        blocks[number] =
            report.substr(start, next == std::string::npos ? std::string::npos : next + 1 - start);
        // Either the newline before the next block or npos, which ends the loop.
        start = next;
    }
    return blocks;
}

// Runs the check inside the test process and returns the report as text. The counts go to
// *summary, and the namespaces of the table that was built go to *namespaces, in table order.
std::string check_text(const std::string &text, zt_check::check_summary *summary,
                       std::vector<std::string> *namespaces) {
    const temporary_file file(text);
    FILE *in = fopen(file.path.c_str(), "r");
    char *buffer = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself and sets buffer and size only on a flush or close.
    // The report may therefore be copied only after fclose(out), and the buffer is then ours to
    // free.
    FILE *out = open_memstream(&buffer, &size);
    zt::table_draft draft{};
    zt_check::check_configuration(in, out, &draft, summary);
    fclose(in);
    fclose(out);
    std::string report(buffer, size);
    free(buffer);
    *namespaces = zt::testing::namespaces_of(draft.records, draft.records_len);
    // Last use of the draft: its records are read for the namespaces above, before they are
    // released here.
    zt::release_table_draft(&draft);
    return report;
}

// Checks the same run three ways: the text told about each line, the counts in the summary, and
// the namespaces that end up in the table.
TEST(check_configuration, tells_what_becomes_of_every_line) {
    zt_check::check_summary summary;
    std::vector<std::string> namespaces;
    const std::string report = check_text(file_text(MIXED_FILE), &summary, &namespaces);

    std::map<int, std::string> blocks = blocks_by_line(report);
    // Equal sizes show that no line went untold and that no two blocks fell under one number. It
    // stops the test here because the loop below would otherwise add empty blocks to the map and
    // bury the real cause.
    ASSERT_EQ(blocks.size(), MIXED_FILE.size()) << report;
    for (size_t i = 0; i < MIXED_FILE.size(); i++) {
        const int number = static_cast<int>(i) + 1;
        SCOPED_TRACE("line " + std::to_string(number) + ": " + MIXED_FILE[i].line);
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(blocks[number].rfind("line " + std::to_string(number) + ": ", 0), 0U);
        for (const std::string &told : MIXED_FILE[i].told) {
            EXPECT_NE(blocks[number].find(told), std::string::npos)
                << "expected: " << told << "\ngot: " << blocks[number];
        }
    }
    // The hint is for lines without the timestamp only: the stamped line
    // (line 6) goes without it.
    EXPECT_EQ(blocks[6].find("hint:"), std::string::npos) << blocks[6];
    // Comments and lines that are too short count as lines as well.
    EXPECT_EQ(summary.lines, static_cast<int>(MIXED_FILE.size()));
    EXPECT_EQ(summary.accepted_lines, 5);
    EXPECT_EQ(summary.waiting_lines, 1);
    // Unused means skipped for its type or dropped. The 5 accepted lines and the 3 that are a
    // comment or too short are not among them: 27 - 5 - 3 = 19.
    EXPECT_EQ(summary.unused_lines, static_cast<int>(MIXED_FILE.size()) - 5 - 3);
    EXPECT_EQ(summary.read_error, 0);
    // The table is the library's: file order, list order.
    EXPECT_EQ(namespaces, (std::vector<std::string>{"radius", "", "dhcp", "indented", "a",
                                                    "b host=127.0.0.2\r", "c", "waits"}));
}

// The text ends right after "radius", with no newline. The line must still be read, and its last
// namespace must not lose a character.
TEST(check_configuration, last_line_without_newline_is_read) {
    zt_check::check_summary summary;
    std::vector<std::string> namespaces;
    const std::string report =
        check_text("# only\n" COMPLETE " namespaces=radius", &summary, &namespaces);
    EXPECT_NE(report.find("line 2: accepted, 1 namespace: \"radius\"\n"), std::string::npos)
        << report;
    EXPECT_EQ(summary.lines, 2);
}

// The "warning:" lines of a report.
std::vector<std::string> warnings_of(const std::string &report) {
    // Gathers them in report order, without their newlines. After the first one, a match must
    // follow a newline, so the word inside a later line is not counted as a warning of its own.
    std::vector<std::string> warnings;
    for (size_t at = report.find("warning: "); at != std::string::npos;
         at = report.find("\nwarning: ", at + 1)) {
        // Later matches begin at the newline; move on to the "w" so that the callers can compare
        // from the start of the text.
        at += report[at] == '\n' ? 1 : 0;
        warnings.push_back(report.substr(at, report.find('\n', at) - at));
    }
    return warnings;
}

// An accepted line and the complete list of its warnings. Unlike line_case, a warning that is not
// listed fails the case.
struct trap_case {
    const char *title;
    std::string line;                   // without its newline; the line is accepted
    std::vector<std::string> warnings;  // the beginnings of the lines told, in order
};

// Stops before namespaces= because that list runs to the end of the line: any key put after it
// would become part of a namespace.
#define BEFORE_NAMESPACES COMPLETE " timestamp=rfc3164"
#define BEFORE_NAMESPACES_V6 "type=syslog " HEADER_KEYS " host=::1 port=5514 timestamp=rfc3164"

// Each trap of an accepted line gets its warning, and a clean line none.
TEST(check_configuration, warns_of_the_traps_of_accepted_lines) {
    // Long enough for any process id. With the longest namespace of that case, "radius", the
    // headers take 1011 bytes plus the digits of the id, out of 1024. Even a one-digit id leaves
    // 12 bytes, far below the 64 wanted for pairs.
    const std::string long_version(940, 'v');
    // An empty list means that the line must give no warning. The line with the long version has
    // two namespaces but expects one warning, so lack of room is told once for the line.
    const trap_case cases[] = {
        {"clean line", BEFORE_NAMESPACES " namespaces=radius,dhcp", {}},
        {"a key inside another key's value",
         "type=syslog facility=local5 priority=info host_syslog=myhost=1 app_syslog=mariadb "
         "version_zt=1.0 host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: \"host=\" is first found inside \"host_syslog=myhost=1\", and the value "
          "there, \"1\", is the one used"}},
        {"a key inside the namespace list",
         "type=syslog " HEADER_KEYS " host=127.0.0.1 timestamp=rfc3164 namespaces=r port=5514",
         {"warning: \"port=\" is first found inside the \"namespaces=\" list"}},
        {"a space after a comma",
         BEFORE_NAMESPACES " namespaces=radius, dhcp",
         {"warning: namespace \" dhcp\" begins or ends with a space"}},
        {"a space at the end",
         BEFORE_NAMESPACES " namespaces=radius ",
         {"warning: namespace \"radius \" begins or ends with a space"}},
        {"a tab in a namespace",
         BEFORE_NAMESPACES " namespaces=ra\tdius",
         {"warning: namespace \"ra\\tdius\" holds a control byte"}},
        {"one namespace begins another",
         BEFORE_NAMESPACES " namespaces=radius_acct,dhcp,radius",
         {"warning: namespace \"radius\" begins namespace \"radius_acct\": a call for "
          "\"radius\" sends this collector two datagrams"}},
        {"a namespace twice",
         BEFORE_NAMESPACES " namespaces=radius,radius",
         {"warning: namespace \"radius\" is listed twice"}},
        {"a bar in host_syslog",
         "type=syslog facility=local5 priority=info host_syslog=db|host app_syslog=mariadb "
         "version_zt=1.0 host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: host_syslog \"db|host\" holds a \"|\""}},
        {"a colon in app_syslog",
         "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=app:x "
         "version_zt=1.0 host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: app_syslog \"app:x\" holds a \":\""}},
        {"brackets in app_syslog",
         "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=app[x] "
         "version_zt=1.0 host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: app_syslog \"app[x]\" holds"}},
        {"a carriage return at the end",
         BEFORE_NAMESPACES " namespaces=r\r",
         {"warning: namespace \"r\\r\" holds a control byte",
          "warning: the line ends in a carriage return"}},
        {"headers that leave less than 64 bytes for pairs",
         "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
         "version_zt=" +
             long_version + " host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=radius,dhcp",
         {"warning: the frame and CEF header take"}},
        {"empty values",
         "type=syslog facility= priority=info host_syslog=db1 app_syslog=mariadb version_zt= "
         "host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: \"facility=\" has an empty value",
          "warning: \"version_zt=\" has an empty value"}},
        {"the broadcast address",
         "type=syslog " HEADER_KEYS " host=255.255.255.255 port=5514 timestamp=rfc3164 "
         "namespaces=r",
         {"warning: collector 255.255.255.255:5514 is the broadcast address: every send fails"}},
        {"the unspecified address, as the resolver reads 0",
         "type=syslog " HEADER_KEYS " host=0 port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: collector 0.0.0.0:5514 is the unspecified address: Linux sends its "
          "datagrams to this host itself"}},
        {"the unspecified IPv6 address",
         "type=syslog " HEADER_KEYS " host=:: port=5514 timestamp=rfc3164 namespaces=r",
         {"warning: collector [::]:5514 is the unspecified address"}},
        {"IPv6 loopback is no trap", BEFORE_NAMESPACES_V6 " namespaces=r", {}},
    };
    for (const trap_case &c : cases) {
        SCOPED_TRACE(c.title);
        zt_check::check_summary summary;
        std::vector<std::string> namespaces;
        const std::string report = check_text(c.line + "\n", &summary, &namespaces);
        // A line that is not accepted would make the warnings beside the point, so this is settled
        // first.
        ASSERT_EQ(summary.accepted_lines, 1) << report;
        const std::vector<std::string> told = warnings_of(report);
        // Must stop the test on a mismatch: the loop below uses one index for both lists.
        ASSERT_EQ(told.size(), c.warnings.size()) << report;
        for (size_t i = 0; i < told.size(); i++) {
            // Compares only the beginning, so a case may leave out the end of a long warning.
            EXPECT_EQ(told[i].rfind(c.warnings[i], 0), 0U) << told[i];
        }
    }
    // Room that is just enough gets no warning: 64 bytes for pairs.
    const std::string head = "<174> db1 mariadb[" + std::to_string(getpid()) + "]: ";
    // The fixed start of the CEF header, up to the place where the version goes.
    const std::string cef_head = "CEF:0|Vantorel|Quorvane|";
    // Solves the frame size for the version. Of 1024 bytes, 64 stay free for pairs, and the rest
    // holds the syslog head, 15 for the rfc3164 time, the CEF start, 2 for the "||" after the
    // version, 1 for the namespace "r" and 3 for "|0|". With a five-digit process id, head is 26
    // and cef_head 24, which leaves 889. The id is this process's own because the check runs in
    // it.
    const size_t version_length = 1024 - 64 - head.size() - 15 - cef_head.size() - 2 - 1 - 3;
    // The two sides of the limit: the first length leaves exactly 64 bytes, the second 63.
    for (const size_t length : {version_length, version_length + 1}) {
        zt_check::check_summary summary;
        std::vector<std::string> namespaces;
        const std::string report = check_text(
            "type=syslog facility=local5 priority=info host_syslog=db1 "
            "app_syslog=mariadb version_zt=" +
                std::string(length, 'v') +
                " host=127.0.0.1 port=5514 timestamp=rfc3164 namespaces=r\n",
            &summary, &namespaces);
        EXPECT_EQ(warnings_of(report).size(), length == version_length ? 0U : 1U) << report;
    }
}

// Comment lines are told in one line, after the others.
TEST(check_configuration, comment_lines_are_told_in_one_line) {
    zt_check::check_summary summary;
    std::vector<std::string> namespaces;
    const std::string report =
        check_text("# one\n# two\n#three\n" COMPLETE " namespaces=r\n#five\n\n# seven\n", &summary,
                   &namespaces);
    // First and last occurrence are the same, so the word stands in the report once. That it
    // stands there at all is shown by the next check.
    EXPECT_EQ(report.find("comment"), report.rfind("comment")) << report;
    EXPECT_NE(report.find("\nlines 1-3, 5, 7: 5 comments, skipped\n"), std::string::npos) << report;
    EXPECT_EQ(report.rfind("line 4: accepted", 0), 0U) << report;
    EXPECT_EQ(summary.lines, 7);
}

// Runs the built program with `arguments`, no shell in between.
command_result run_checker(std::vector<std::string> arguments) {
    // The program's path, set by the build, goes first as the command to run. The vector is passed
    // by value, so the caller's list stays as it was.
    arguments.insert(arguments.begin(), ZT_UDF_CHECK_PROGRAM);
    return run_command(arguments, "", 30);
}

// The statuses are 0 when at least one accepted line has an address to send to, 1 when there is
// none, 2 when the file cannot be opened and 64 for wrong arguments. A line that waits for its
// host name is accepted but does not make the status 0 by itself.
TEST(zt_udf_check_program, exit_status_tells_whether_any_line_is_accepted) {
    const temporary_file mixed(file_text(MIXED_FILE));
    // One line of each kind that gives no destination: a comment, a line dropped for lack of
    // namespaces, and one skipped for its type.
    const temporary_file none_accepted("# nothing\n" COMPLETE "\ntype=udp\n");
    const temporary_file only_waiting("type=syslog " HEADER_KEYS " host=" UNRESOLVABLE_HOST
                                      " port=514 namespaces=r\n");
    struct {
        std::vector<std::string> arguments;
        int status;
        std::string told;
    } const cases[] = {
        {{mixed.path},
         0,
         ": 27 lines, 5 accepted, 8 destination records, 1 waiting for a host name\n"},
        {{none_accepted.path}, 1, "No line is accepted: zt_logger sends nothing."},
        {{only_waiting.path},
         1,
         "No collector's host resolved: zt_logger sends nothing until one does."},
        {{"/nonexistent/mariadb_zt_udf"}, 2, "cannot open /nonexistent/mariadb_zt_udf"},
        {{mixed.path, "second-file"}, 64, "only one FILE may be given"},
        {{mixed.path, "--send"}, 64, "--send needs NAMESPACE KEY VALUE"},
    };
    for (const auto &one : cases) {
        // The last argument is what tells most cases apart, so it names the case in a failure.
        SCOPED_TRACE(one.arguments.back());
        const command_result result = run_checker(one.arguments);
        EXPECT_EQ(result.exit_status, one.status) << result.output;
        EXPECT_NE(result.output.find(one.told), std::string::npos) << result.output;
    }
}

// --strict fails a file with any line that is not used or any warning;
// comments, blank lines and hints pass.
TEST(zt_udf_check_program, strict_fails_on_any_unused_line_or_warning) {
    // status is the one expected with --strict. Without it, each text here must give 0.
    struct strict_case {
        const char *title;
        std::string text;
        int status;
        std::string told;
    };
    // Every text has one good line, so a failure under --strict comes from the other line or from
    // the warning alone. The dropped line lacks namespaces=; its second priority= plays no part. A
    // waiting line counts as a warning, not as an unused line. None of the lines sets a timestamp,
    // so the clean case also shows that a hint passes.
    const strict_case cases[] = {
        {"clean", "# c\n\n" COMPLETE " namespaces=r\n", 0, "1 accepted"},
        {"a dropped line", COMPLETE " namespaces=r\n" COMPLETE " priority=error\n", 1,
         "--strict: 1 line not used, 0 warnings\n"},
        {"a skipped line", COMPLETE " namespaces=r\ntype=udp " HEADER_KEYS "\n", 1,
         "--strict: 1 line not used"},
        {"a warning", COMPLETE " namespaces=r,r\n", 1, "--strict: 0 lines not used, 1 warning\n"},
        {"a waiting line",
         COMPLETE " namespaces=r\ntype=syslog " HEADER_KEYS " host=" UNRESOLVABLE_HOST
                  " port=514 namespaces=w\n",
         1, "--strict: 0 lines not used, 1 warning\n"},
    };
    for (const strict_case &c : cases) {
        SCOPED_TRACE(c.title);
        const temporary_file file(c.text);
        // --user= a user that does not exist: a note, never a warning.
        const command_result strict =
            run_checker({"--strict", "--user=no-such-user-here", file.path});
        EXPECT_EQ(strict.exit_status, c.status) << strict.output;
        EXPECT_NE(strict.output.find(c.told), std::string::npos) << strict.output;
        // The same file without --strict: one accepted line is enough, which shows that the option
        // alone made the status 1.
        const command_result lenient = run_checker({"--user=no-such-user-here", file.path});
        EXPECT_EQ(lenient.exit_status, 0) << lenient.output;
    }
}

// The server reads the file as its own user: as root the checker tries the
// open as that user, folders on the way included, and says what it found.
// The exit status stays that of the lines.
TEST(zt_udf_check_program, tells_whether_the_servers_user_can_read_the_file) {
    // Any other user would get only a note that the check needs root, and the cases below would
    // have nothing to compare.
    if (geteuid() != 0) {
        return test_support::skip_or_fail("needs root: only root can try the file as another user");
    }
    const temporary_file file(COMPLETE " namespaces=r\n");
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char folder[] = "/tmp/zt-udf-check-folder.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);  // 0700: closed to others
    const std::string inside = std::string(folder) + "/mariadb_zt_udf";
    ASSERT_TRUE(write_file(inside, COMPLETE " namespaces=r\n"));
    // Sets the mode whatever the umask is. With the file itself open to all, only the closed
    // folder can be the reason for a refusal.
    ASSERT_EQ(chmod(inside.c_str(), 0644), 0);
    // The cases for mysql need a user of that name on the machine; without one the program would
    // write the "no user" note instead.
    struct {
        const char *title;
        std::string path;
        mode_t mode;
        const char *user;
        std::string told;
    } const cases[] = {
        {"owner only", file.path, 0600, "mysql",
         "warning: user mysql cannot read " + file.path +
             ": Permission denied; the server would have no collectors\n"},
        {"readable by all", file.path, 0644, "mysql", "user mysql can read " + file.path + "\n"},
        {"inside a closed folder", inside, 0644, "mysql",
         "warning: user mysql cannot read " + inside + ": Permission denied"},
        {"no such user", file.path, 0644, "no-such-user-here",
         "note: there is no user \"no-such-user-here\""},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.title);
        // Three cases share one file, so each sets the mode it needs and does not rely on the one
        // before.
        ASSERT_EQ(chmod(one.path.c_str(), one.mode), 0);
        const command_result result = run_checker({std::string("--user=") + one.user, one.path});
        // A file that the server cannot read is only warned about here: without --strict the
        // status still follows the lines, and the one line is accepted.
        EXPECT_EQ(result.exit_status, 0) << result.output;
        EXPECT_NE(result.output.find(one.told), std::string::npos) << result.output;
    }
    // Without --user: the owner of a running server, else mysql.
    const command_result result = run_checker({file.path});
    // Which text appears depends on whether a database server runs on the test machine, so either
    // is taken. The second one needs a readable file, and it is: the last case that used file.path
    // left it at 0644.
    EXPECT_TRUE(result.output.find(" (the owner of the running database server, pid ") !=
                    std::string::npos ||
                result.output.find("user mysql (no database server runs; the usual user) can "
                                   "read " +
                                   file.path) != std::string::npos)
        << result.output;
    // The file goes first, since rmdir removes only an empty folder.
    unlink(inside.c_str());
    rmdir(folder);
}

// Both lines point to the same listener and differ only in namespace, so a datagram sent for
// "dhcp" by mistake would arrive here as well and be noticed.
TEST(zt_udf_check_program, send_delivers_the_datagram_it_prints) {
    const zt::testing::udp_listener listener;
    // The listener has to exist before the file is written, as its port goes into both lines.
    const std::string port = std::to_string(listener.port);
    const temporary_file file("type=syslog " HEADER_KEYS " host=127.0.0.1 port=" + port +
                              " namespaces=radius\n"
                              "type=syslog " HEADER_KEYS " host=127.0.0.1 port=" +
                              port + " namespaces=dhcp\n");

    // After --send come the namespace and then pairs of key and value. The second value holds "="
    // and "|" to show how each is written in the frame.
    const command_result result =
        run_checker({file.path, "--send", "radius", "user", "alice", "note", "a=b|c"});

    EXPECT_EQ(result.exit_status, 0) << result.output;
    std::string datagram;
    ASSERT_TRUE(listener.receive(&datagram)) << result.output;
    // 174 is facility local5 (21) times 8 plus priority info (6). The host name follows after one
    // space, with no time between, because the line has no timestamp=.
    EXPECT_EQ(datagram.rfind("<174> db1 mariadb[", 0), 0U) << datagram;
    // In a pair's value "=" gets a backslash and "|" stays as it is, so a=b|c is sent as a\=b|c.
    const std::string cef = "]: CEF:0|Vantorel|Quorvane|1.0||radius|0|user=alice note=a\\=b|c";
    // Only the start and the end are compared. Between them stands the process id of the checker,
    // which this test does not know.
    EXPECT_EQ(datagram.substr(datagram.size() - cef.size()), cef);
    // What the program prints must be what arrived, byte for byte, with the same length and the
    // collector it was sent to.
    EXPECT_NE(result.output.find("namespace \"radius\": sent " + std::to_string(datagram.size()) +
                                 " bytes to 127.0.0.1:" + port + "\n  " + datagram + "\n"),
              std::string::npos)
        << result.output;
    // Only the matching destination was sent to.
    EXPECT_FALSE(listener.receive(&datagram, 200)) << datagram;
}

// No listener is needed, since none of these calls may send. A namespace without a destination
// gives 1, like a file with nothing to send to, while a wrong number of arguments gives 64.
TEST(zt_udf_check_program, send_reports_what_the_function_would_not_do) {
    const temporary_file file("type=syslog " HEADER_KEYS
                              " host=127.0.0.1 port=5514 namespaces=radius\n");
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
        // The namespace, which stands after the file and --send in every case.
        SCOPED_TRACE(one.arguments[2]);
        const command_result result = run_checker(one.arguments);
        EXPECT_EQ(result.exit_status, one.status) << result.output;
        EXPECT_NE(result.output.find(one.told), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace zt_check
