// SPDX-License-Identifier: MIT
#include "configuration.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zt {
namespace {

using testing::namespaces_of;
using testing::open_descriptor_count;
using testing::temporary_file;

// Checks the configuration reader from the single key lookup up to whole files. Text lines go
// through read_configuration_line, which appends records to an array passed by pointer and length
// and tells its verdict in a line_report; the tests compare both with what the line should give. A
// table of line_case values covers the outcomes of single lines, and separate tests cover what
// needs several records or calls: shared sockets, array growth, closed descriptors and the values
// loadconfig returns. The array belongs to the test, which hands it to
// release_configuration_records once it has read the records.
TEST(find_key, value_runs_to_the_next_space_or_the_given_length) {
    struct find_case {
        const char *line;
        // Bytes the lookup may read, which can be fewer than the text holds: with 7, "ab host=x"
        // ends before its "=", so "host=" is not found.
        size_t length;
        // The "=" is part of the key, which is what keeps "host=" from matching at the start of
        // "host_syslog=h".
        const char *key;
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
        // Both sides are tested because EXPECT_EQ does not stop the test: on a mismatch the value
        // may be unset, or the expected text null, and neither may become a string.
        if (found && c.value != nullptr) {
            // A found value is a pointer into the line with a length and no terminator of its own,
            // so it is compared by its length; "host=first host=second" would otherwise run on
            // past "first".
            EXPECT_EQ(std::string(value.text, value.length), c.value) << c.line;
        }
    }
}

// Every key but "type=" and "namespaces=", pointing at loopback; nothing is
// sent in these tests.
const std::string KEYS =
    "facility=local5 priority=info host_syslog=h app_syslog=a version_zt=1 host=127.0.0.1 "
    "port=5514";
// Ends in "namespaces=" so that a test only appends its list. That key has to come last, since
// everything behind it up to the end of the line belongs to the list. KEYS must stay defined
// above, as strings at this level are built in the order of the file.
const std::string LINE = "type=syslog " + KEYS + " namespaces=";

struct line_case {
    const char *title;
    // Passed with its exact size, so whether it ends in a newline is part of the case.
    std::string line;
    line_outcome outcome;
    // One entry for each record expected. An empty string stands for a record with an empty name,
    // while an empty vector means that the line adds no record.
    std::vector<std::string> namespaces;
};

// GoogleTest finds this operator when it prints a parameter, so a failure names the case by its
// title.
std::ostream &operator<<(std::ostream &out, const line_case &c) {
    return out << c.title;
}

// Holds no state of its own: it only ties the parameter type to the test, and each case starts
// with its own empty array.
class configuration_line_test : public ::testing::TestWithParam<line_case> {};

TEST_P(configuration_line_test, reads_the_line_by_its_rules) {
    const line_case &c = GetParam();
    configuration *records = nullptr;
    int records_len = 0;
    line_report report;
    read_configuration_line(c.line.data(), c.line.size(), &records, &records_len, &report);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(namespaces_of(records, records_len), c.namespaces);
    // The array started empty, so the count added by this one line has to equal the number of
    // names expected, and 0 for a dropped line.
    EXPECT_EQ(report.records_added, static_cast<int>(c.namespaces.size()));
    // Reached for dropped lines too, then with no records, because the EXPECT checks above do not
    // leave the test early.
    release_configuration_records(records, records_len);
}

// 246 letters and the 8 of ".invalid" make 254, which passes the length check and reaches the
// lookup. That lookup fails because a DNS label holds at most 63 bytes and the ending is reserved,
// so the outcome shows which step was reached.
const std::string LONG_NAME = std::string(246, 'a') + ".invalid";      // 254 bytes
const std::string TOO_LONG_NAME = std::string(248, 'a') + ".invalid";  // 256 bytes

// Most cases change one thing in a complete line, so the outcome points at the rule concerned.
// Length counts the newline: "a\n" and "ab" have two bytes and are skipped, "ab\n" has three and
// is searched for its type. A hash makes a comment only as the very first byte. A type passes when
// it is empty or a beginning of "syslog", as "sys" is. In the list, a comma ends a name: "radius,"
// gives one record, ",radius" an empty one and then "radius", and "," a single empty one.
INSTANTIATE_TEST_SUITE_P(
    lines, configuration_line_test,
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
        line_case{"host of 254 characters is looked up",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 port=5514 host=" +
                      LONG_NAME + " namespaces=r\n",
                  line_outcome::resolve_failed,
                  {}},
        line_case{"port of 256 characters",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=127.0.0.1 port=" +
                      std::string(256, '5') + " namespaces=r\n",
                  line_outcome::port_too_long,
                  {}},
        line_case{"host that does not resolve",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=" UNRESOLVABLE_HOST " port=5514 namespaces=r\n",
                  line_outcome::resolve_failed,
                  {}},
        line_case{"unknown service name",
                  "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a "
                  "version_zt=1 host=127.0.0.1 port=nosuchservice namespaces=r\n",
                  line_outcome::resolve_failed,
                  {}},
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

TEST(configuration_line, records_of_a_line_share_its_socket_address_and_headers) {
    const std::string line =
        "type=syslog facility=local5 priority=info host_syslog=db1 app_syslog=mariadb "
        "version_zt=1.0 host=127.0.0.1 port=514 namespaces=radius,dhcp\n";
    configuration *records = nullptr;
    int records_len = 0;
    line_report report;
    read_configuration_line(line.data(), line.size(), &records, &records_len, &report);
    // Stops the test here if a record is missing, since the references below index both.
    ASSERT_EQ(records_len, 2);
    const configuration &first = records[0];
    const configuration &second = records[1];
    EXPECT_STREQ(first.namespace_, "radius");
    EXPECT_STREQ(second.namespace_, "dhcp");
    EXPECT_GE(first.socket, 0);
    EXPECT_EQ(first.socket, second.socket);
    // The length is that of the IPv4 address actually resolved, not of the larger sockaddr_storage
    // that holds it.
    EXPECT_EQ(first.addrlen, static_cast<int>(sizeof(sockaddr_in)));
    EXPECT_EQ(first.addrlen, second.addrlen);
    // Compares the whole storage, including the bytes behind the IPv4 address, so both records
    // must carry the same bytes even where the address has no meaning.
    EXPECT_EQ(memcmp(&first.addr, &second.addr, sizeof first.addr), 0);
    const auto *address = reinterpret_cast<const sockaddr_in *>(&first.addr);
    EXPECT_EQ(address->sin_family, AF_INET);
    // Port and address are stored in network byte order, so they are converted before being
    // compared with 514 and INADDR_LOOPBACK, which are in host order.
    EXPECT_EQ(ntohs(address->sin_port), 514);
    EXPECT_EQ(ntohl(address->sin_addr.s_addr), INADDR_LOOPBACK);
    // EXPECT_EQ on two char pointers compares addresses: the records must point at one copy, not
    // at equal copies. The EXPECT_STREQ that follows checks the text itself.
    EXPECT_EQ(first.syslog.host, second.syslog.host);
    EXPECT_STREQ(first.syslog.host, "db1");
    EXPECT_EQ(first.cef.version, second.cef.version);
    EXPECT_STREQ(first.cef.version, "1.0");
    EXPECT_FALSE(first.rfc3164_timestamp);
    release_configuration_records(records, records_len);
}

TEST(configuration_line, timestamp_key_must_read_exactly_rfc3164) {
    struct timestamp_case {
        // Starts with a space because it is appended straight to KEYS; without one it would become
        // part of the value of "port=5514".
        const char *key;
        bool enabled;
    };
    // The value counts only when it is the whole word in lower case, and the first timestamp key
    // decides: "timestamp=no timestamp=rfc3164" stays off although the accepted value follows.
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
        // The key goes in front of "namespaces=", as behind it the text would become part of a
        // namespace.
        const std::string line = "type=syslog " + KEYS + c.key + " namespaces=r\n";
        configuration *records = nullptr;
        int records_len = 0;
        line_report report;
        read_configuration_line(line.data(), line.size(), &records, &records_len, &report);
        // Guards the index into records below; the streamed key tells which case failed.
        ASSERT_EQ(records_len, 1) << c.key;
        EXPECT_EQ(records[0].rfc3164_timestamp, c.enabled) << c.key;
        release_configuration_records(records, records_len);
    }
}

TEST(configuration_line, dropped_lines_close_their_socket_and_keep_earlier_records) {
    configuration *records = nullptr;
    int records_len = 0;
    line_report report;
    const std::string good = LINE + "radius\n";
    read_configuration_line(good.data(), good.size(), &records, &records_len, &report);
    ASSERT_EQ(records_len, 1);

    // Counted after the accepted line, whose socket stays open with its record, so a later
    // difference can come only from the dropped lines.
    const int descriptors = open_descriptor_count();
    // Both lines have a host and port that resolve and fail only at their namespaces, one lacking
    // the key and one with an empty list. By then a socket has been opened for them.
    const std::string dropped[] = {"type=syslog " + KEYS + "\n", LINE + "\n"};
    for (const std::string &line : dropped) {
        read_configuration_line(line.data(), line.size(), &records, &records_len, &report);
        EXPECT_NE(report.outcome, line_outcome::accepted);
        EXPECT_EQ(report.error, 0);  // the socket step itself had succeeded
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(namespaces_of(records, records_len), std::vector<std::string>{"radius"});
    release_configuration_records(records, records_len);
}

// The array grows by doubling: lines whose records end just before, on and
// just after powers of two, with a dropped line between them, keep every
// record in file order (AddressSanitizer catches a write past the array).
TEST(configuration_line, many_records_grow_the_array_across_powers_of_two) {
    configuration *records = nullptr;
    int records_len = 0;
    std::vector<std::string> expected;
    // Runs on across the lines, so every namespace is a different number and a lost, repeated or
    // moved record shows in the final comparison.
    int next = 0;
    // The running totals are 1, 2, 4, 7, 8, 16, 31, 32, 33, 64, 1064 and 1088. The line of 1000
    // takes the array from 64 past 128, 256, 512 and 1024 at once, so one doubling is not enough
    // for it.
    for (const int count : {1, 1, 2, 3, 1, 8, 15, 1, 1, 31, 1000, 24}) {
        std::string list;
        for (int i = 0; i < count; i++, next++) {
            // No comma before the first number, as a leading comma would add a record with an
            // empty name.
            list += (i == 0 ? "" : ",") + std::to_string(next);
            expected.push_back(std::to_string(next));
        }
        const std::string line = LINE + list + "\n";
        line_report report;
        read_configuration_line(line.data(), line.size(), &records, &records_len, &report);
        // The report counts this line's records, not the total in the array.
        ASSERT_EQ(report.records_added, count);
        const std::string dropped = "type=syslog " + KEYS + "\n";
        read_configuration_line(dropped.data(), dropped.size(), &records, &records_len, &report);
    }
    EXPECT_EQ(namespaces_of(records, records_len), expected);
    release_configuration_records(records, records_len);
}

TEST(get_udp_socket, writes_nothing_when_resolution_fails) {
    addrinfo *results = nullptr;
    EXPECT_LT(resolve_destination(UNRESOLVABLE_HOST, "514", &results), 0);
    // The list stays null after the failed lookup, so the call below is given no address to try.
    EXPECT_EQ(results, nullptr);
    // Neither a descriptor nor the usual -1 of a failed call, so any write to it would show. The
    // length below starts the same way, and the address is filled with a byte pattern.
    int socket_fd = -7;
    sockaddr_storage addr;
    memset(&addr, 0x5a, sizeof addr);
    int addrlen = -7;
    EXPECT_EQ(get_udp_socket(results, &socket_fd, &addr, &addrlen), -EADDRNOTAVAIL);
    EXPECT_EQ(socket_fd, -7);
    EXPECT_EQ(addrlen, -7);
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&addr)[0], 0x5a);
}

// loadconfig on whole files.

struct loaded_records {
    // Runs on every way out of a test, so the records are released even when an ASSERT leaves it
    // early.
    ~loaded_records() {
        release_configuration_records(records, records_len);
    }
    // Null and 0 from the start, so the destructor has defined values to pass on when a load
    // yields nothing.
    configuration *records = nullptr;
    int records_len = 0;
};

TEST(loadconfig, keeps_accepted_lines_in_file_order) {
    const temporary_file file(
        "# collectors\n"
        "\n" +
        LINE + "radius,radius_acct\n" +
        "type=syslog facility=local5 priority=info host_syslog=h "
        "app_syslog=a version_zt=1 host=" UNRESOLVABLE_HOST
        " port=1 "
        "namespaces=lost\n" +
        "type=udp " + KEYS + " namespaces=skipped\n" + LINE + "dhcp," + "radius");
    loaded_records loaded;
    // Dropped lines do not change the result: the load returns 0 although one host does not
    // resolve and one type is refused.
    EXPECT_EQ(loadconfig(file.path.c_str(), &loaded.records, &loaded.records_len), 0);
    // The last line has no newline and still counts, and "radius" appears twice because equal
    // names on different lines are not merged.
    EXPECT_EQ(namespaces_of(loaded.records, loaded.records_len),
              (std::vector<std::string>{"radius", "radius_acct", "dhcp", "radius"}));
    EXPECT_EQ(loaded.records[0].socket, loaded.records[1].socket);
    // Both lines name the same host and port, yet each has its own socket: sharing goes by line,
    // not by destination.
    EXPECT_NE(loaded.records[1].socket, loaded.records[2].socket);
}

TEST(loadconfig, missing_file_gives_no_records_and_its_error_number) {
    loaded_records loaded;
    EXPECT_EQ(loadconfig("/tmp/zt_udf_test_no_such_file", &loaded.records, &loaded.records_len),
              -ENOENT);
    EXPECT_EQ(loaded.records, nullptr);
    EXPECT_EQ(loaded.records_len, 0);
}

// Lines dropped for their text are no failure of the file: the load
// succeeds with no record.
TEST(loadconfig, file_without_accepted_lines_gives_no_records) {
    // KEYS brings a valid facility of its own, but the first one found is used, so "nope" decides
    // and the header fails.
    const temporary_file header_failure("type=syslog facility=nope " + KEYS + " namespaces=r\n");
    loaded_records first;
    EXPECT_EQ(loadconfig(header_failure.path.c_str(), &first.records, &first.records_len), 0);
    EXPECT_EQ(first.records_len, 0);

    const temporary_file resolve_failure(
        "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a version_zt=1 "
        "host=" UNRESOLVABLE_HOST " port=1 namespaces=r\n# trailing comment\n");
    loaded_records second;
    // The failed lookup must not surface as the result of the load, even when only a comment
    // follows it.
    EXPECT_EQ(loadconfig(resolve_failure.path.c_str(), &second.records, &second.records_len), 0);
    EXPECT_EQ(second.records_len, 0);
    EXPECT_EQ(second.records, nullptr);
}

TEST(loadconfig, read_error_returns_its_number) {
    // A directory opens for reading but fails on the first read.
    char directory[] = "/tmp/zt_udf_test_dir_XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why the path is a local array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(directory), nullptr);
    loaded_records loaded;
    EXPECT_EQ(loadconfig(directory, &loaded.records, &loaded.records_len), -EISDIR);
    EXPECT_EQ(loaded.records_len, 0);
    // Works because nothing was created inside: rmdir removes only an empty directory.
    rmdir(directory);
}

}  // namespace
}  // namespace zt
