// SPDX-License-Identifier: MIT
#include "configuration.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "udf_helpers.h"

namespace zt {
namespace {

using testing::namespaces_of;
using testing::open_descriptor_count;
using testing::temporary_file;

// Calls find_key directly on single strings. Each row gives the length by hand, because the search
// must stop there and not at the terminating zero: "host=abcdef" with length 8 gives "abc", and
// "ab host=x" with length 7 finds nothing, since the "=" of the key is the eighth byte.
TEST(find_key, value_runs_to_the_next_space_or_the_given_length) {
    struct find_case {
        const char *line;
        size_t length;
        const char *key;
        // An empty string here is different from nullptr: "host=" is found with a value of length
        // 0, while "host_syslog=h" does not hold the key at all.
        const char *value;  // nullptr: not found
    };
    const find_case cases[] = {
        {"a=1 host=db1 b=2", 16, "host=", "db1"},
        {"host=db1", 8, "host=", "db1"},
        {"host= b=2", 9, "host=", ""},
        {"host=", 5, "host=", ""},
        {"host=a\tb=c,d e", 14, "host=", "a\tb=c,d"},  // only a space ends it
        {"host=first host=second", 22, "host=", "first"},
        {"xhost=inside", 12, "host=", "inside"},  // found inside another word
        {"host_syslog=h", 13, "host=", nullptr},
        {"host=abcdef", 8, "host=", "abc"},  // nothing beyond the length
        {"ab host=x", 7, "host=", nullptr},
        {"", 0, "host=", nullptr},
    };
    for (const find_case &c : cases) {
        key_value value{};
        const bool found = find_key(c.line, c.length, c.key, &value);
        EXPECT_EQ(found, c.value != nullptr) << c.line;
        // The value is read only when the key was found. The test on c.value keeps a null pointer
        // out of the string comparison when a row that expects no match finds one; the check above
        // has reported that already.
        if (found && c.value != nullptr) {
            // The string is built from pointer and length because the value points into the line,
            // where the rest of the line follows it.
            EXPECT_EQ(std::string(value.text, value.length), c.value) << c.line;
        }
    }
}

// Every key but "type=" and "namespaces=", pointing at loopback; nothing is
// sent in these tests.
const std::string KEYS =
    "facility=local5 priority=info host_syslog=h app_syslog=a version_zt=1 host=127.0.0.1 "
    "port=5514";
// Ends right after "namespaces=", so a test appends its list and, if it wants one, the newline.
// KEYS has to stay defined above this: strings at namespace scope in one file are initialized in
// the order of their definitions.
const std::string LINE = "type=syslog " + KEYS + " namespaces=";

struct line_case {
    const char *title;
    std::string line;
    line_outcome outcome;
    // In list order, and empty for a line that is not accepted. Its size is also the number of
    // records the report must give.
    std::vector<std::string> namespaces;
};

// GoogleTest prints a failing parameter through this operator, which it finds because it is in the
// same namespace as line_case. Without it the parameter would be shown as raw bytes.
std::ostream &operator<<(std::ostream &out, const line_case &c) {
    return out << c.title;
}

// Only the TEST_P below uses this class. The plain TESTs under the same name derive from
// ::testing::Test, and the parameterized cases run as "lines/configuration_line", so the two
// groups do not clash.
class configuration_line : public ::testing::TestWithParam<line_case> {};

// A draft released when the test's variable goes.
struct draft_holder {
    // A failed ASSERT returns from the test at once; releasing in the destructor frees the texts
    // and closes the sockets on that path too.
    ~draft_holder() {
        release_table_draft(&draft);
    }
    // Reads the string as the draft's next line. Several calls on one holder act like consecutive
    // lines of a file, so line numbers and arrays carry on from one call to the next.
    void read(const std::string &line, line_report *report) {
        read_configuration_line(line.data(), line.size(), &draft, report);
    }
    std::vector<std::string> namespaces() const {
        return namespaces_of(draft.records, draft.records_len);
    }
    // The braces set the pointers to null and the counts to zero, which is the state the reader
    // grows its arrays from.
    table_draft draft{};
};

// Reads one line into an empty draft and checks the three places where its result shows: the
// report, the records with their collector, and the list of dropped lines.
TEST_P(configuration_line, reads_the_line_by_its_rules) {
    const line_case &c = GetParam();
    draft_holder held;
    // Declared without an initial value, so the outcome and the count checked below have to come
    // from read_configuration_line, for dropped lines too.
    line_report report;
    held.read(c.line, &report);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(held.namespaces(), c.namespaces);
    EXPECT_EQ(report.records_added, static_cast<int>(c.namespaces.size()));
    // An accepted line makes one collector; any other line none, and one
    // entry among the dropped lines unless it was a comment or short.
    const bool accepted = c.outcome == line_outcome::accepted;
    EXPECT_EQ(held.draft.collectors_len, accepted ? 1 : 0);
    const bool listed = !accepted && c.outcome != line_outcome::skipped_comment &&
                        c.outcome != line_outcome::skipped_short;
    // An ASSERT, since the entry at index 0 is read next and the array is null when nothing was
    // listed.
    ASSERT_EQ(held.draft.dropped_len, listed ? 1 : 0);
    if (listed) {
        EXPECT_EQ(held.draft.dropped[0].line_number, 1);
        EXPECT_EQ(held.draft.dropped[0].outcome, c.outcome);
    }
}

// One byte under MAX_HOST_OR_PORT. Names under ".invalid" are reserved never to resolve, so an
// accepted line shows that reading it does not depend on a look-up.
const std::string LONG_NAME = std::string(246, 'a') + ".invalid";      // 254 bytes
// One byte over MAX_HOST_OR_PORT: 248 letters and the 8 bytes of ".invalid".
const std::string TOO_LONG_NAME = std::string(248, 'a') + ".invalid";  // 256 bytes

// The less obvious rules: a line under three bytes, newline included, is short, so "a\n" is
// skipped but "ab\n" is searched for its type. Only a "#" in the first byte makes a comment. A
// type passes when "syslog" begins with it, so "sys" and an empty value do and "syslog2" does not.
// The namespace list runs to the end of the line, spaces included, yet keys inside it are still
// found. An empty entry counts only when a comma follows it: "," gives one, and "radius," gives
// just "radius".
INSTANTIATE_TEST_SUITE_P(
    lines, configuration_line,
    ::testing::Values(
        line_case{
            "complete line", LINE + "radius,dhcp\n", line_outcome::accepted, {"radius", "dhcp"}},
        line_case{"last line without newline", LINE + "radius", line_outcome::accepted, {"radius"}},
        line_case{"comment", "#" + LINE + "radius\n", line_outcome::skipped_comment, {}},
        line_case{
            "space before the hash", " #" + LINE + "radius\n", line_outcome::accepted, {"radius"}},
        line_case{"empty line", "\n", line_outcome::skipped_short, {}},
        line_case{"two characters with newline", "a\n", line_outcome::skipped_short, {}},
        line_case{"two characters at the end", "ab", line_outcome::skipped_short, {}},
        line_case{"three characters", "ab\n", line_outcome::type_missing, {}},
        line_case{"no type", KEYS + " namespaces=radius\n", line_outcome::type_missing, {}},
        line_case{
            "type sys", "type=sys " + KEYS + " namespaces=r\n", line_outcome::accepted, {"r"}},
        line_case{"empty type", "type= " + KEYS + " namespaces=r\n", line_outcome::accepted, {"r"}},
        line_case{"type syslog2",
                  "type=syslog2 " + KEYS + " namespaces=r\n",
                  line_outcome::type_not_accepted,
                  {}},
        line_case{"type SYSLOG",
                  "type=SYSLOG " + KEYS + " namespaces=r\n",
                  line_outcome::type_not_accepted,
                  {}},
        line_case{"type udp",
                  "type=udp " + KEYS + " namespaces=r\n",
                  line_outcome::type_not_accepted,
                  {}},
        line_case{"facility name not found",
                  "type=syslog facility=local8 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=127.0.0.1 port=5514 namespaces=r\n",
                  line_outcome::syslog_header_failed,
                  {}},
        line_case{"version_zt missing",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "host=127.0.0.1 port=5514 namespaces=r\n",
                  line_outcome::cef_header_failed,
                  {}},
        line_case{"host missing",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 port=5514 namespaces=r\n",
                  line_outcome::host_missing,
                  {}},
        line_case{"port missing",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=127.0.0.1 namespaces=r\n",
                  line_outcome::port_missing,
                  {}},
        line_case{"host of 256 characters is never cut",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 port=5514 namespaces=r host=" +
                      TOO_LONG_NAME + "\n",
                  line_outcome::host_too_long,
                  {}},
        line_case{"host of 254 characters waits for its look-up",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 port=5514 host=" +
                      LONG_NAME + " namespaces=r\n",
                  line_outcome::accepted,
                  {"r"}},
        line_case{"empty host",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host= port=5514 namespaces=r\n",
                  line_outcome::host_empty,
                  {}},
        line_case{"port of 256 characters",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=127.0.0.1 port=" +
                      std::string(256, '5') + " namespaces=r\n",
                  line_outcome::port_too_long,
                  {}},
        line_case{"host name that will not resolve: the line waits",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=" UNRESOLVABLE_HOST " port=5514 namespaces=r\n",
                  line_outcome::accepted,
                  {"r"}},
        line_case{"first host= wins",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=127.0.0.1 port=5514 host=" UNRESOLVABLE_HOST " namespaces=r\n",
                  line_outcome::accepted,
                  {"r"}},
        line_case{"namespaces missing",
                  "type=syslog " + KEYS + "\n",
                  line_outcome::namespaces_missing,
                  {}},
        line_case{"nothing after namespaces=", LINE + "\n", line_outcome::namespace_list_empty, {}},
        line_case{"trailing comma", LINE + "radius,\n", line_outcome::accepted, {"radius"}},
        line_case{"leading comma", LINE + ",radius\n", line_outcome::accepted, {"", "radius"}},
        line_case{
            "two commas", LINE + "radius,,dhcp\n", line_outcome::accepted, {"radius", "", "dhcp"}},
        line_case{"lone comma", LINE + ",\n", line_outcome::accepted, {""}},
        line_case{"keys after namespaces= join the list",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 namespaces=radius,dhcp host=127.0.0.1 port=5514\n",
                  line_outcome::accepted,
                  {"radius", "dhcp host=127.0.0.1 port=5514"}},
        line_case{"carriage return kept",
                  LINE + "radius,dhcp\r\n",
                  line_outcome::accepted,
                  {"radius", "dhcp\r"}}));

struct port_case {
    const char *port;
    line_outcome outcome;
    // Rows that expect a refusal hold 0, which is compared with nothing.
    int number;  // of the collector when accepted
};

// A port is 1 to 65535 or a UDP service name, and nothing else: a number
// past the range is never taken modulo 65536.
TEST(configuration_line, port_is_a_number_from_1_to_65535_or_a_service) {
    // The rows aim at ways a conversion can slip. 18446744073709551617 is 2^64 + 1 and would wrap
    // to 1 in 64 bits; 99999 modulo 65536 would be 34463; "0514" read as octal would be 332. A
    // sign, a trailing letter or an empty value makes the text no number, so it is looked up as a
    // service and ends as port_unknown, not port_out_of_range. The "syslog" row needs the system's
    // services database to list it for UDP.
    const port_case cases[] = {
        {"514", line_outcome::accepted, 514},
        {"1", line_outcome::accepted, 1},
        {"65535", line_outcome::accepted, 65535},
        {"0514", line_outcome::accepted, 514},
        {"syslog", line_outcome::accepted, 514},
        {"0", line_outcome::port_out_of_range, 0},
        {"000", line_outcome::port_out_of_range, 0},
        {"65536", line_outcome::port_out_of_range, 0},
        {"99999", line_outcome::port_out_of_range, 0},
        {"18446744073709551617", line_outcome::port_out_of_range, 0},
        {"", line_outcome::port_unknown, 0},
        {"-1", line_outcome::port_unknown, 0},
        {"+514", line_outcome::port_unknown, 0},
        {"514x", line_outcome::port_unknown, 0},
        {"nosuchservice", line_outcome::port_unknown, 0},
    };
    for (const port_case &c : cases) {
        SCOPED_TRACE(c.port);
        // A new draft for each row, so the collector under test is the one at index 0.
        draft_holder held;
        line_report report;
        held.read(
            "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
            "version_zt=1 host=127.0.0.1 port=" +
                std::string(c.port) + " namespaces=r\n",
            &report);
        EXPECT_EQ(report.outcome, c.outcome);
        if (c.outcome == line_outcome::accepted) {
            ASSERT_EQ(held.draft.collectors_len, 1);
            const collector &to = held.draft.collectors[0];
            // The collector holds the port twice: here as a plain number in host byte order, and
            // below inside the socket address in network byte order. Both must agree.
            EXPECT_EQ(to.port, c.number);
            EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in *>(&to.addr)->sin_port), c.number);
        }
    }
}

struct host_case {
    const char *host;
    int family;           // AF_INET or AF_INET6 when ready, 0 when waiting
    const char *address;  // as the collector holds it
};

// A numeric host, IPv4 in any form the resolver reads or IPv6, is ready at
// once with a socket of its family; a name waits for its look-up, with no
// socket yet.
TEST(configuration_line, numeric_hosts_are_ready_and_names_wait) {
    const host_case cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"::1", AF_INET6, "::1"},
        {"0", AF_INET, "0.0.0.0"},
        {"127.1", AF_INET, "127.0.0.1"},
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"localhost", 0, nullptr},
        {UNRESOLVABLE_HOST, 0, nullptr},
    };
    for (const host_case &c : cases) {
        SCOPED_TRACE(c.host);
        draft_holder held;
        line_report report;
        held.read(
            "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
            "version_zt=1 host=" +
                std::string(c.host) + " port=514 namespaces=r\n",
            &report);
        ASSERT_EQ(report.outcome, line_outcome::accepted);
        ASSERT_EQ(held.draft.collectors_len, 1);
        const collector &to = held.draft.collectors[0];
        // The host text stays as the line wrote it, "127.1" for example, even when the address was
        // worked out at once.
        EXPECT_STREQ(to.host, c.host);
        EXPECT_EQ(to.line_number, 1);
        if (c.family == 0) {
            EXPECT_EQ(to.state, collector_waiting);
            // -1 marks the missing socket, because 0 is a valid descriptor.
            EXPECT_EQ(to.socket, -1);
            // A waiting collector has no address to check yet, and c.address is null for it.
            continue;
        }
        EXPECT_EQ(to.state, collector_ready);
        // Has to stop the test here: fcntl on a bad descriptor returns -1, which has every bit set
        // and would pass the O_NONBLOCK check below.
        ASSERT_GE(to.socket, 0);
        EXPECT_EQ(to.addr.ss_family, c.family);
        EXPECT_NE(fcntl(to.socket, F_GETFL) & O_NONBLOCK, 0) << "sends must never wait";
        // INET6_ADDRSTRLEN has room for the text of either family. Should inet_ntop fail, the text
        // stays empty and the comparison at the end fails.
        char text[INET6_ADDRSTRLEN] = "";
        // inet_ntop wants the bare address bytes, which lie at different offsets in sockaddr_in
        // and sockaddr_in6, so the pointer is chosen by family.
        const void *bytes = c.family == AF_INET
                                ? static_cast<const void *>(
                                      &reinterpret_cast<const sockaddr_in *>(&to.addr)->sin_addr)
                                : static_cast<const void *>(
                                      &reinterpret_cast<const sockaddr_in6 *>(&to.addr)->sin6_addr);
        inet_ntop(c.family, bytes, text, sizeof text);
        EXPECT_STREQ(text, c.address);
    }
}

// One line with two namespaces must give two records but a single collector, to which both records
// refer by index.
TEST(configuration_line, records_of_a_line_share_its_collector_and_headers) {
    draft_holder held;
    line_report report;
    held.read(
        "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
        "version_zt=1.0 host=127.0.0.1 port=514 namespaces=radius,dhcp\n",
        &report);
    ASSERT_EQ(held.draft.records_len, 2);
    ASSERT_EQ(held.draft.collectors_len, 1);
    const configuration &first = held.draft.records[0];
    const configuration &second = held.draft.records[1];
    EXPECT_STREQ(first.namespace_, "radius");
    EXPECT_STREQ(second.namespace_, "dhcp");
    EXPECT_EQ(first.collector_index, 0);
    EXPECT_EQ(second.collector_index, 0);
    EXPECT_EQ(report.collector_index, 0);
    const collector &to = held.draft.collectors[0];
    EXPECT_EQ(to.addrlen, static_cast<int>(sizeof(sockaddr_in)));
    const auto *address = reinterpret_cast<const sockaddr_in *>(&to.addr);
    EXPECT_EQ(address->sin_family, AF_INET);
    EXPECT_EQ(ntohs(address->sin_port), 514);
    // INADDR_LOOPBACK is defined in host byte order, so the stored address is converted before it
    // is compared.
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
    // Compares the pointers, not the characters: both records hold the very same text. That is why
    // a release must free the header texts once per line and not once per record.
    EXPECT_EQ(first.syslog.host, second.syslog.host);
    EXPECT_STREQ(first.syslog.host, "db1");
    // Again the same pointer, this time for the CEF header.
    EXPECT_EQ(first.cef.version, second.cef.version);
    EXPECT_STREQ(first.cef.version, "1.0");
    EXPECT_FALSE(first.rfc3164_timestamp);
}

// Unlike the type, the value must match in full: a longer word, other letter case or an empty
// value leaves the flag off. With the key given twice the first one decides, as find_key returns
// the first occurrence.
TEST(configuration_line, timestamp_key_must_read_exactly_rfc3164) {
    struct timestamp_case {
        // Starts with a space because KEYS ends in "port=5514" with none; without it the key would
        // become part of the port value.
        const char *key;
        bool enabled;
    };
    const timestamp_case cases[] = {
        {" timestamp=rfc3164", true},
        {" timestamp=rfc3164x", false},
        {" timestamp=RFC3164", false},
        {" timestamp=", false},
        {"", false},
        {" timestamp=rfc3164 timestamp=no", true},
        {" timestamp=no timestamp=rfc3164", false},
    };
    for (const timestamp_case &c : cases) {
        draft_holder held;
        line_report report;
        held.read("type=syslog " + KEYS + c.key + " namespaces=r\n", &report);
        ASSERT_EQ(held.draft.records_len, 1) << c.key;
        EXPECT_EQ(held.draft.records[0].rfc3164_timestamp, c.enabled) << c.key;
    }
}

// A line can fail after its socket was opened. It must then close that socket and leave the
// records and collectors of earlier lines as they were.
TEST(configuration_line, dropped_lines_close_their_socket_and_keep_earlier_records) {
    draft_holder held;
    line_report report;
    held.read(LINE + "radius\n", &report);
    ASSERT_EQ(held.draft.records_len, 1);

    // Counted after the first line was accepted, since its socket stays open until the draft is
    // released.
    const int descriptors = open_descriptor_count();
    // Both lines pass the host and port steps and fail only at the namespaces: the first has no
    // "namespaces=" key, the second has the key with an empty list.
    const std::string dropped[] = {"type=syslog " + KEYS + "\n", LINE + "\n"};
    for (const std::string &line : dropped) {
        held.read(line, &report);
        EXPECT_NE(report.outcome, line_outcome::accepted);
        EXPECT_EQ(report.error, 0);  // the socket step itself had succeeded
    }
    // An equal count means that each dropped line closed the socket it had opened.
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(held.namespaces(), std::vector<std::string>{"radius"});
    EXPECT_EQ(held.draft.collectors_len, 1);
    ASSERT_EQ(held.draft.dropped_len, 2);
    // The accepted line took number 1, so the dropped ones are 2 and 3: every line read counts,
    // whatever becomes of it.
    EXPECT_EQ(held.draft.dropped[0].line_number, 2);
    EXPECT_EQ(held.draft.dropped[1].line_number, 3);
}

// The arrays grow by doubling: lines whose records end just before, on and
// just after powers of two, with a dropped line between them, keep every
// record, collector and dropped line in file order (AddressSanitizer
// catches a write past an array).
TEST(configuration_line, many_records_grow_the_arrays_across_powers_of_two) {
    draft_holder held;
    std::vector<std::string> expected;
    int next = 0;
    int lines = 0;
    // Running totals of the records are 1, 2, 4, 7, 8, 16, 31, 32, 33, 64, 1064 and 1088. The line
    // with 1000 namespaces passes 128, 256, 512 and 1024 in one go, so a single line must be able
    // to grow the array several times over.
    for (const int count : {1, 1, 2, 3, 1, 8, 15, 1, 1, 31, 1000, 24}) {
        std::string list;
        // next is not reset between lines, so each namespace is a different number from 0 to 1087,
        // and a lost, repeated or misplaced record shows in the comparison.
        for (int i = 0; i < count; i++, next++) {
            list += (i == 0 ? "" : ",") + std::to_string(next);
            expected.push_back(std::to_string(next));
        }
        line_report report;
        held.read(LINE + list + "\n", &report);
        ASSERT_EQ(report.records_added, count);
        // Has no "namespaces=" key, so it adds to the dropped lines only, while the records and
        // collectors must carry on unharmed after it.
        held.read("type=syslog " + KEYS + "\n", &report);
        lines += 2;
    }
    EXPECT_EQ(held.namespaces(), expected);
    // Twelve rounds of two lines each: 24 lines, 12 collectors and 12 dropped lines, which takes
    // those two arrays past 8 entries as well.
    ASSERT_EQ(held.draft.collectors_len, lines / 2);
    ASSERT_EQ(held.draft.dropped_len, lines / 2);
    for (int i = 0; i < lines / 2; i++) {
        EXPECT_EQ(held.draft.collectors[i].line_number, 2 * i + 1);
        EXPECT_EQ(held.draft.dropped[i].line_number, 2 * i + 2);
    }
}

// loadconfig on whole files.

struct loaded_draft {
    // Frees whatever loadconfig put in the draft, also when an ASSERT ends the test early.
    ~loaded_draft() {
        release_table_draft(&draft);
    }
    table_draft draft{};
};

TEST(loadconfig, keeps_accepted_lines_in_file_order) {
    const temporary_file file(
        "# collectors\n"
        "\n" +
        LINE + "radius,radius_acct\n" +
        "type=syslog facility=local5 priority=info host_syslog=h "
        "app_syslog=a version_zt=1 host=" UNRESOLVABLE_HOST
        " port=1 "
        "namespaces=waits\n" +
        "type=udp " + KEYS + " namespaces=skipped\n" + LINE + "dhcp," + "radius");
    loaded_draft loaded;
    EXPECT_EQ(loadconfig(file.path.c_str(), &loaded.draft), 0);
    const table_draft &draft = loaded.draft;
    // The parentheses around the expected vector are needed, because the preprocessor would
    // otherwise split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(namespaces_of(draft.records, draft.records_len),
              (std::vector<std::string>{"radius", "radius_acct", "waits", "dhcp", "radius"}));
    ASSERT_EQ(draft.collectors_len, 3);
    EXPECT_EQ(draft.collectors[0].line_number, 3);
    EXPECT_EQ(draft.collectors[1].line_number, 4);
    EXPECT_EQ(draft.collectors[1].state, collector_waiting);
    EXPECT_EQ(draft.collectors[2].line_number, 6);
    ASSERT_EQ(draft.dropped_len, 1);
    EXPECT_EQ(draft.dropped[0].line_number, 5);
    EXPECT_STREQ(dropped_line_reason(draft.dropped[0]), "type is not syslog");
    // The last line counts even though no newline ends it.
    EXPECT_EQ(draft.lines, 6);
}

// When the file cannot be opened nothing is read, so the draft must stay as empty as it was passed
// in.
TEST(loadconfig, missing_file_gives_no_records_and_its_error_number) {
    loaded_draft loaded;
    EXPECT_EQ(loadconfig("/tmp/zt_udf_test_no_such_file", &loaded.draft), -ENOENT);
    EXPECT_EQ(loaded.draft.records, nullptr);
    EXPECT_EQ(loaded.draft.records_len, 0);
}

// Lines dropped for their text are no failure of the file: the load
// succeeds with no record, and lists them.
TEST(loadconfig, file_without_accepted_lines_gives_no_records) {
    // KEYS holds a valid "facility=local5", but "facility=nope" stands before it and the first
    // occurrence wins, so the header fails. The last line is three spaces and a newline, four
    // bytes and thus not short; it is passed over for being blank.
    const temporary_file header_failure("type=syslog facility=nope " + KEYS +
                                        " namespaces=r\n# trailing comment\n   \n");
    loaded_draft loaded;
    EXPECT_EQ(loadconfig(header_failure.path.c_str(), &loaded.draft), 0);
    EXPECT_EQ(loaded.draft.records_len, 0);
    // The array is created only when a record is appended, so it is still null here.
    EXPECT_EQ(loaded.draft.records, nullptr);
    // The blank line is not listed.
    ASSERT_EQ(loaded.draft.dropped_len, 1);
    EXPECT_STREQ(dropped_line_reason(loaded.draft.dropped[0]),
                 "facility is not in the facility table");
}

// Covers a failure after a successful open, which read_configuration_file has to report as the
// negative error number of the read.
TEST(loadconfig, read_error_returns_its_number) {
    // A directory opens for reading but fails on the first read.
    char directory[] = "/tmp/zt_udf_test_dir_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the path has to be a writable array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(directory), nullptr);
    loaded_draft loaded;
    EXPECT_EQ(loadconfig(directory, &loaded.draft), -EISDIR);
    EXPECT_EQ(loaded.draft.records_len, 0);
    // Reached even when a check above fails, since those are EXPECTs, so the directory does not
    // stay behind.
    rmdir(directory);
}

}  // namespace
}  // namespace zt
