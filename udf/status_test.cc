// SPDX-License-Identifier: MIT
// zt_logger_status() read as monitoring reads it: by a JSON parser (cJSON),
// whatever bytes the configuration's hosts and namespaces hold.
#include "status.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "table_loads.h"
#include "udf_helpers.h"
#include "zt_logger.h"

namespace zt {
namespace {

using testing::temporary_file;
using testing::udp_listener;

// A parsed document, freed with the variable.
struct parsed_json {
    // Parses by length, so the text needs no terminating zero. Text that is not JSON leaves `root`
    // null, which the cJSON_Is... checks report as false.
    explicit parsed_json(const std::string &text)
        : root(cJSON_ParseWithLength(text.data(), text.size())) {}
    ~parsed_json() {
        cJSON_Delete(root);
    }
    // A copy would share `root`, and both destructors would free the same tree.
    parsed_json(const parsed_json &) = delete;
    parsed_json &operator=(const parsed_json &) = delete;
    cJSON *root;
};

// Takes null too, as cJSON_IsString is false for it: a missing member then fails the comparison
// with a readable text instead of crashing the test.
std::string string_of(const cJSON *item) {
    return cJSON_IsString(item) ? item->valuestring : "<not a string>";
}

// The length is passed on, so zero bytes inside `bytes` count as content. The result is copied out
// before its memory is released.
std::string json_of(const char *bytes, size_t length) {
    json_text text{};
    append_string(&text, bytes, length);
    std::string written(text.data, text.length);
    release_json_text(&text);
    return written;
}

struct escape_case {
    std::string bytes;
    std::string json;     // as written
    std::string decoded;  // as a parser reads it back
};

// Quotes, backslashes and control bytes are escaped, valid UTF-8 stays,
// and a byte that starts no valid sequence (a stray continuation, an
// overlong form, a surrogate, a sequence cut short) reads as U+FFFD.
TEST(append_string, any_bytes_give_a_json_string_a_parser_reads_back) {
    // The row with a zero byte gives its length, 5, because a plain literal would end at the zero.
    // Its decoded form is just "nul": the parser restores the zero, and the comparison reads
    // `valuestring` as a C string that stops there. In the malformed rows each bad byte gets a
    // U+FFFD of its own, so the two bytes of the overlong "/" become two.
    const escape_case cases[] = {
        {"radius", "\"radius\"", "radius"},
        {"", "\"\"", ""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"tab\there\r\n", "\"tab\\there\\r\\n\"", "tab\there\r\n"},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", std::string("nul", 3)},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\"", "\x01\x1f\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"caf\xe9", "\"caf\xef\xbf\xbd\"", "caf\xef\xbf\xbd"},  // latin1
        {"\x80x", "\"\xef\xbf\xbdx\"", "\xef\xbf\xbdx"},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong "/"
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                                  // a surrogate
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},  // cut short
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
    };
    for (const escape_case &c : cases) {
        SCOPED_TRACE(testing::printable(c.bytes));
        const std::string written = json_of(c.bytes.data(), c.bytes.size());
        // The exact bytes are compared first, then their meaning to a parser, so a mistake in the
        // expected JSON itself would show as well.
        EXPECT_EQ(written, c.json);
        const parsed_json parsed(written);
        ASSERT_TRUE(cJSON_IsString(parsed.root)) << written;
        EXPECT_EQ(std::string(parsed.root->valuestring), c.decoded);
    }
    // A null pointer is not an empty string: it gives null without quotes, where the empty row
    // above gives "".
    EXPECT_EQ(json_of(nullptr, 0), "null");
}

// The document as the library writes it, without going through the SQL entry points.
std::string status_now() {
    json_text text{};
    status_of_table_in_use(&text);
    std::string written(text.data, text.length);
    release_json_text(&text);
    return written;
}

// Names must match in case. The result is null when the member is missing, and it belongs to the
// parsed tree, so it must not outlive its parsed_json.
const cJSON *member(const cJSON *object, const char *name) {
    return cJSON_GetObjectItemCaseSensitive(object, name);
}

// An element that is no string shows up as the placeholder of string_of, so it can't go unnoticed
// in a comparison.
std::vector<std::string> strings_of(const cJSON *array) {
    std::vector<std::string> strings;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        strings.push_back(string_of(item));
    }
    return strings;
}

// The keys the configuration lines have in common; the trailing space lets each line append its
// own host, port and namespaces.
const std::string KEYS =
    "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a version_zt=1 ";

// Every member of the document, for a table of a ready IPv4 line with two
// namespaces of odd bytes, a ready IPv6 line, a line waiting for its name
// and two dropped lines; the counters are those of the rows sent.
TEST(zt_logger_status, tells_each_line_its_state_and_what_became_of_its_events) {
    const udp_listener listener;
    const temporary_file file(
        "# status\n" + KEYS + "host=127.0.0.1 port=" + std::to_string(listener.port) +
        " namespaces=radius,q\"u\\o\te\xff\n" + KEYS + "host=::1 port=9 namespaces=six\n" + KEYS +
        "host=" UNRESOLVABLE_HOST " port=syslog namespaces=radius\n" + KEYS +
        "host=127.0.0.1 port=99999 namespaces=radius\n" + "no line at all\n");
    const time_t before = time(nullptr);
    // The 4 matches the namespaces of the kept lines, 2 + 1 + 1, not the number of lines. The
    // clock is read on both sides of the load to bound "loaded_at".
    ASSERT_EQ(reload_destinations(file.path.c_str()), 4);
    const time_t after = time(nullptr);

    // Three rows for radius: three datagrams to the first line's listener.
    testing::sql_call statement({"radius", "k", "v"});
    for (int i = 0; i < 3; i++) {
        char is_null = 0;
        char error = 0;
        zt_logger(&statement.init, &statement.udf_args, &is_null, &error);
        std::string datagram;
        // Taking each datagram before the next row is sent shows that all three arrived, which is
        // what the expected "sent" of 3 stands on.
        EXPECT_TRUE(listener.receive(&datagram));
    }

    // Through the entry points, twice in one statement: the second call
    // replaces the first one's text.
    testing::sql_call status_call({});
    char message[MYSQL_ERRMSG_SIZE] = "";
    ASSERT_EQ(zt_logger_status_init(&status_call.init, &status_call.udf_args, message), 0);
    EXPECT_EQ(status_call.init.maybe_null, 1);
    // The counters change between calls, so the server must not treat the result as a constant and
    // reuse it.
    EXPECT_EQ(status_call.init.const_item, 0);
    std::string text;
    for (int i = 0; i < 2; i++) {
        char result[255];
        unsigned long length = 0;
        // Both flags start at 1, so the checks for 0 below prove that the call itself clears them.
        char is_null = 1;
        char error = 1;
        const char *status = zt_logger_status(&status_call.init, &status_call.udf_args, result,
                                              &length, &is_null, &error);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(is_null, 0);
        EXPECT_EQ(error, 0);
        // Copied at once: the next call replaces this text, and the deinit call below ends its
        // life.
        text.assign(status, length);
    }
    zt_logger_status_deinit(&status_call.init);
    EXPECT_EQ(status_call.init.ptr, nullptr);

    const parsed_json parsed(text);
    ASSERT_TRUE(cJSON_IsObject(parsed.root)) << text;
    // Zeroed because strptime sets only the fields its format names.
    tm loaded{};
    const std::string loaded_at = string_of(member(parsed.root, "loaded_at"));
    ASSERT_NE(strptime(loaded_at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &loaded), nullptr) << loaded_at;
    // timegm reads the fields as UTC, as they were written; mktime would shift them by the local
    // time zone.
    const time_t at = timegm(&loaded);
    // Both ends count, since the times are whole seconds and the load usually falls within one.
    EXPECT_TRUE(at >= before && at <= after) << loaded_at;
    EXPECT_TRUE(cJSON_IsNull(member(parsed.root, "load_error"))) << text;

    const cJSON *lines = member(parsed.root, "lines");
    ASSERT_EQ(cJSON_GetArraySize(lines), 3) << text;
    // A null `address` also marks the line as waiting, which decides below whether "error" must be
    // null. `tries` is a lower bound, the other numbers are exact.
    struct expected_line {
        int line;
        std::string host;
        int port;
        const char *address;  // null: JSON null
        const char *state;
        const char *error;
        int tries;
        std::vector<std::string> namespaces;
        int sent;
    };
    const expected_line expected[] = {
        {2,
         "127.0.0.1",
         listener.port,
         "127.0.0.1",
         "ready",
         nullptr,
         0,
         {"radius", "q\"u\\o\te\xef\xbf\xbd"},
         3},
        {3, "::1", 9, "::1", "ready", nullptr, 0, {"six"}, 0},
        {4, UNRESOLVABLE_HOST, 514, nullptr, "waiting", nullptr, 1, {"radius"}, 0},
    };
    for (int i = 0; i < 3; i++) {
        const expected_line &want = expected[i];
        const cJSON *line = cJSON_GetArrayItem(lines, i);
        SCOPED_TRACE("line " + std::to_string(want.line));
        EXPECT_EQ(member(line, "line")->valueint, want.line);
        EXPECT_EQ(string_of(member(line, "host")), want.host);
        EXPECT_EQ(member(line, "port")->valueint, want.port);
        if (want.address == nullptr) {
            EXPECT_TRUE(cJSON_IsNull(member(line, "address")));
        } else {
            EXPECT_EQ(string_of(member(line, "address")), want.address);
        }
        EXPECT_EQ(string_of(member(line, "state")), want.state);
        if (want.address != nullptr) {
            EXPECT_TRUE(cJSON_IsNull(member(line, "error")));
        } else {
            // The resolver's own message; which one depends on the resolver.
            EXPECT_FALSE(string_of(member(line, "error")).empty());
        }
        // At least, not exactly: the name may be tried again while the test runs.
        EXPECT_GE(member(line, "tries")->valueint, want.tries);
        EXPECT_EQ(strings_of(member(line, "namespaces")), want.namespaces);
        EXPECT_EQ(member(line, "sent")->valueint, want.sent);
        EXPECT_EQ(member(line, "dropped")->valueint, 0);
        EXPECT_EQ(member(line, "failed")->valueint, 0);
    }
    const cJSON *dropped = member(parsed.root, "dropped");
    ASSERT_EQ(cJSON_GetArraySize(dropped), 2) << text;
    // Dropped lines keep the numbers they have in the file, counted with the comment and the kept
    // lines.
    EXPECT_EQ(member(cJSON_GetArrayItem(dropped, 0), "line")->valueint, 5);
    EXPECT_EQ(string_of(member(cJSON_GetArrayItem(dropped, 0), "reason")),
              "port is outside 1-65535");
    EXPECT_EQ(member(cJSON_GetArrayItem(dropped, 1), "line")->valueint, 6);
    // Text without any keys is reported by the missing type=.
    EXPECT_EQ(string_of(member(cJSON_GetArrayItem(dropped, 1), "reason")), "type= is missing");
    // The table is shared by the whole process, so it is released rather than left to the next
    // test.
    release_destinations();
}

// Before any load, and for a first load of a missing file.
TEST(zt_logger_status, tells_of_no_table_and_of_a_file_that_could_not_be_read) {
    // Makes sure no table is in use, whichever tests ran before.
    release_destinations();
    // With no table nothing in the document varies, so the whole text can be compared.
    EXPECT_EQ(status_now(),
              "{\"loaded_at\": null, \"load_error\": null, \"lines\": [], \"dropped\": []}");
    load_destinations_once("/tmp/zt_udf_test_no_such_file");
    // The string passed in is gone after this line; the tree stays valid because cJSON copies what
    // it parses. The failed load still leaves a table in use, with a time and an error but no
    // lines.
    const parsed_json parsed(status_now());
    ASSERT_TRUE(cJSON_IsObject(parsed.root));
    EXPECT_TRUE(cJSON_IsString(member(parsed.root, "loaded_at")));
    EXPECT_EQ(string_of(member(parsed.root, "load_error")), "No such file or directory");
    EXPECT_EQ(cJSON_GetArraySize(member(parsed.root, "lines")), 0);
    release_destinations();
}

TEST(zt_logger_status_init, refuses_any_argument) {
    for (unsigned int count : {1U, 3U}) {
        testing::sql_call statement(std::vector<const char *>(count, "x"));
        char message[MYSQL_ERRMSG_SIZE];
        // Filled with nonzero bytes, so the comparison below succeeds only if the message was
        // written with its terminating zero.
        memset(message, 'z', sizeof message);
        // A return of 1 makes the server refuse the statement and report `message`.
        EXPECT_EQ(zt_logger_status_init(&statement.init, &statement.udf_args, message), 1);
        EXPECT_EQ(std::string(message),
                  "zt_logger_status(): takes no arguments, " + std::to_string(count) + " given");
    }
}

}  // namespace
}  // namespace zt
