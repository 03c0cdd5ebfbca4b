// SPDX-License-Identifier: MIT
#include "arguments.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace belquin {

namespace {

// A command line as argp sees it: the vector is mutable because argp
// reorders it in place, and the texts live as long as the parse result.
struct command_line {
    // The strings own the characters that vector points into, so words must not change once
    // make_vector has run.
    std::vector<std::string> words;
    std::vector<char *> vector;
};

// Needs words to be complete: a later insertion moves the strings, and short texts stored inside
// the string objects move with them, which would leave the pointers dangling.
void make_vector(command_line *line) {
    line->vector.clear();
    line->vector.reserve(line->words.size() + 1);
    for (std::string &word : line->words) {
        line->vector.push_back(word.data());
    }
    // A C argument vector ends in a null pointer; the count given to argp leaves it out.
    line->vector.push_back(nullptr);
}

// Adds the program name first and builds the pointers second, because the insertion moves the
// strings. The result borrows texts from the line, so the line has to outlive it, and a second
// call on the same line would add the name twice. With the flags at 0, a usage error exits the
// process inside argp_parse.
arguments parse(command_line *line) {
    line->words.insert(line->words.begin(), "belquin");
    make_vector(line);
    arguments args = default_arguments();
    argp_parse(&argp, static_cast<int>(line->words.size()), line->vector.data(), 0, nullptr, &args);
    return args;
}

// Starts at 1 because element 0 is the split element, which the cases check on its own.
std::vector<std::string> pass_through(const split_arguments &split) {
    std::vector<std::string> result;
    for (int i = 1; i < split.count; ++i) {
        result.emplace_back(split.vector[i]);
    }
    return result;
}

// Makes p0, p1 and so on. None begins with a dash, so argp takes each one as a positional
// argument.
std::vector<std::string> positional(int count) {
    std::vector<std::string> words;
    words.reserve(count);
    for (int i = 0; i < count; ++i) {
        words.push_back("p" + std::to_string(i));
    }
    return words;
}

// Starts from the defaults, so that a case names just the fields it changes. The texts are
// std::string so that EXPECT_EQ compares characters; two plain pointers would be compared by
// address. A field added here needs its own line in expect_settings.
struct settings {
    int insecure = 0;
    int nostatsd = 0;
    int noresolv = 0;
    int log = 0;
    int facility = LOG_LOCAL5;
    int level = LOG_INFO;
    std::string host = "localhost";
    std::string port = "8125";
    std::string api_host;
    std::string api_port = "0";
    std::string connector_id;
};

void expect_settings(const settings &expected, const arguments &actual) {
    EXPECT_EQ(expected.insecure, actual.insecure);
    EXPECT_EQ(expected.nostatsd, actual.nostatsd);
    EXPECT_EQ(expected.noresolv, actual.noresolv);
    EXPECT_EQ(expected.log, actual.log);
    EXPECT_EQ(expected.facility, actual.facility);
    EXPECT_EQ(expected.level, actual.level);
    EXPECT_EQ(expected.host, actual.host);
    EXPECT_EQ(expected.port, actual.port);
    EXPECT_EQ(expected.api_host, actual.api_host);
    EXPECT_EQ(expected.api_port, actual.api_port);
    EXPECT_EQ(expected.connector_id, actual.connector_id);
}

// split_element is what should stand at element 0 after the split, and pass_through what should
// follow it. The name becomes part of the test's name, so it must be unique in the suite and made
// of letters, digits and underscores.
struct parse_case {
    const char *name;
    std::vector<std::string> words;
    settings expected;
    std::string split_element;
    std::vector<std::string> pass_through;
};

settings api(const char *host, const char *port) {
    settings s;
    s.api_host = host;
    s.api_port = port;
    return s;
}

std::vector<parse_case> parse_cases() {
    std::vector<parse_case> cases;
    // Nothing after the program name begins with two dashes, so the whole vector is kept and its
    // element 0 is the program name.
    cases.push_back({"defaults", {"x", "y"}, settings{}, "belquin", {"x", "y"}});
    // argp stops looking for options at the bare separator, so --username=alice is a positional
    // argument here and not an unknown option. The separator itself begins with two dashes, so the
    // split falls there and leaves the three elements behind it.
    cases.push_back({"short_options_and_separator",
                     {"-a", "10.0.0.5", "-t", "9090", "--", "--request-nt-key", "--username=alice",
                      "--domain=CORP"},
                     api("10.0.0.5", "9090"),
                     "--",
                     {"--request-nt-key", "--username=alice", "--domain=CORP"}});
    cases.push_back(
        {"long_option_becomes_split_element",
         {"--api_host=10.0.0.5", "--api_port=9090", "--", "--username=alice", "--request-nt-key"},
         api("10.0.0.5", "9090"),
         "--api_host=10.0.0.5",
         {"--api_port=9090", "--", "--username=alice", "--request-nt-key"}});
    // argp reorders this to -a h -t 1 -- x --username=alice, so x ends up behind the separator.
    cases.push_back({"positional_ahead_of_options_moves_behind_separator",
                     {"x", "-a", "h", "-t", "1", "--", "--username=alice"},
                     api("h", "1"),
                     "--",
                     {"x", "--username=alice"}});
    // Short options do not start a split, so they stay in the pass-through part together with
    // their values.
    cases.push_back({"no_double_dash_keeps_whole_vector",
                     {"-a", "h", "-t", "1", "x", "y"},
                     api("h", "1"),
                     "belquin",
                     {"-a", "h", "-t", "1", "x", "y"}});
    // --port is the first element with two dashes, so -hstats ahead of it is dropped and the value
    // 9125 leads the pass-through part. The connector is given twice, and the later def replaces
    // abc.
    cases.push_back({"values_joined_and_separate",
                     {"-hstats", "--port", "9125", "-c", "abc", "--connector_id=def", "x", "y"},
                     {},
                     "--port",
                     {"9125", "-c", "abc", "--connector_id=def", "x", "y"}});
    cases.back().expected.host = "stats";
    cases.back().expected.port = "9125";
    cases.back().expected.connector_id = "def";
    cases.push_back({"last_value_wins", {"-h", "a", "-h", "b", "x", "y"}, {}, "belquin", {}});
    cases.back().expected.host = "b";
    cases.back().pass_through = {"-h", "a", "-h", "b", "x", "y"};
    // The parser takes port 0, which is also the default; it is main that treats this value as a
    // missing setting.
    cases.push_back({"port_zero_is_accepted_here", {"-t", "0", "x", "y"}, {}, "belquin", {}});
    cases.back().pass_through = {"-t", "0", "x", "y"};
    // One element sets four flags, and with its single dash it is no split point.
    cases.push_back({"grouped_flags", {"-isnl", "x", "y"}, {}, "belquin", {"-isnl", "x", "y"}});
    cases.back().expected.insecure = 1;
    cases.back().expected.nostatsd = 1;
    cases.back().expected.noresolv = 1;
    cases.back().expected.log = 1;
    cases.push_back({"long_flags",
                     {"--insecure", "--nostatsd", "--noresolv", "--log", "x", "y"},
                     {},
                     "--insecure",
                     {"--nostatsd", "--noresolv", "--log", "x", "y"}});
    cases.back().expected.insecure = 1;
    cases.back().expected.nostatsd = 1;
    cases.back().expected.noresolv = 1;
    cases.back().expected.log = 1;
    // The largest accepted number of positional arguments; usage_error_test shows 33 being
    // refused.
    cases.push_back({"thirty_two_positional", positional(32), {}, "belquin", positional(32)});
    return cases;
}

class argument_parse : public testing::TestWithParam<parse_case> {};

TEST_P(argument_parse, fills_settings_and_splits) {
    const parse_case &c = GetParam();
    command_line line{c.words, {}};
    arguments args = parse(&line);
    expect_settings(c.expected, args);

    split_arguments split =
        split_at_first_long(static_cast<int>(line.words.size()), line.vector.data());
    EXPECT_EQ(c.split_element, split.vector[0]);
    EXPECT_EQ(c.pass_through, pass_through(split));
}

INSTANTIATE_TEST_SUITE_P(command_lines, argument_parse, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<parse_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

// Both values are checked in each case, so a case that sets one also shows that the other keeps
// its default.
struct syslog_name_case {
    std::vector<std::string> words;
    int facility;
    int level;
};

class syslog_name : public testing::TestWithParam<syslog_name_case> {};

TEST_P(syslog_name, stores_syslog_value) {
    const syslog_name_case &c = GetParam();
    command_line line{c.words, {}};
    line.words.insert(line.words.end(), {"x", "y"});
    arguments args = parse(&line);
    EXPECT_EQ(c.facility, args.facility);
    EXPECT_EQ(c.level, args.level);
}

INSTANTIATE_TEST_SUITE_P(
    names, syslog_name,
    testing::Values(syslog_name_case{{"-f", "AUTH"}, LOG_AUTHPRIV, LOG_INFO},
                    syslog_name_case{{"--logfacility=authpriv"}, LOG_AUTHPRIV, LOG_INFO},
                    syslog_name_case{{"-f", "daemon"}, LOG_DAEMON, LOG_INFO},
                    syslog_name_case{{"-f", "User"}, LOG_USER, LOG_INFO},
                    syslog_name_case{{"-f", "local0"}, LOG_LOCAL0, LOG_INFO},
                    syslog_name_case{{"-f", "local7"}, LOG_LOCAL7, LOG_INFO},
                    syslog_name_case{{"--loglevel=EMERG"}, LOG_LOCAL5, LOG_ALERT},
                    syslog_name_case{{"-d", "alert"}, LOG_LOCAL5, LOG_ALERT},
                    syslog_name_case{{"-d", "Debug"}, LOG_LOCAL5, LOG_DEBUG},
                    syslog_name_case{{"-d", "notice"}, LOG_LOCAL5, LOG_NOTICE},
                    syslog_name_case{{"-d", "warning"}, LOG_LOCAL5, LOG_WARNING},
                    syslog_name_case{{"-d", "error"}, LOG_LOCAL5, LOG_ERR},
                    syslog_name_case{{"-d", "critical", "-f", "local2"}, LOG_LOCAL2, LOG_CRIT}));

// stderr_pattern is a regular expression that has to match what the exiting process wrote to
// stderr.
struct usage_error_case {
    const char *name;
    std::vector<std::string> words;
    const char *stderr_pattern;
};

class usage_error : public testing::TestWithParam<usage_error_case> {};

TEST_P(usage_error, exits_with_64_and_hint) {
    const usage_error_case &c = GetParam();
    command_line line{c.words, {}};
    EXPECT_EXIT(parse(&line), testing::ExitedWithCode(64), c.stderr_pattern);
}

// Takes both lists by value and appends to its own copy, so a case can put options ahead of
// generated positional arguments.
std::vector<std::string> with_words(std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, usage_error,
    testing::Values(
        usage_error_case{"unknown_facility",
                         {"-f", "kern", "x", "y"},
                         "unknown syslog facility 'kern' for -f/--logfacility\n.*--help"},
        usage_error_case{"unknown_level",
                         {"--loglevel=err", "x", "y"},
                         "unknown syslog level 'err' for -d/--loglevel\n.*--help"},
        usage_error_case{"unknown_option", {"-x", "x", "y"}, "invalid option.*\n.*--help"},
        usage_error_case{"missing_value", {"x", "y", "-a"}, "requires an argument.*\n.*--help"},
        usage_error_case{"no_positional", {}, "Usage: .*\n.*--help"},
        usage_error_case{"one_positional", {"-a", "h", "-t", "1", "--", "x"}, "Usage: .*--help"},
        usage_error_case{"thirty_three_positional", positional(33), "Usage: .*--help"},
        usage_error_case{"thirty_three_behind_options",
                         with_words({"-a", "h", "--"}, positional(33)), "Usage: .*--help"}),
    [](const testing::TestParamInfo<usage_error_case> &param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace

}  // namespace belquin
