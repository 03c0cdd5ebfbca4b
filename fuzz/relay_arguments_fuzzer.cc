// SPDX-License-Identifier: MIT
// The relay's command-line handling on arbitrary argument vectors (the
// input's zero bytes separate the arguments; the program name comes first).
// First the secrets leave the argument vector as the program's main takes
// them out: the fuzzer checks that the vector still reads the same, through
// the copies, and that in the vector's own memory exactly the secret
// values of --password, --challenge, --nt-response and --lm-response (joined
// or bare) turned to 'x'. For every vector that the option parser then lets
// through, the fuzzer checks the settings, the bounds on the positional
// arguments, the split, the JSON body (printed, parsed back with cJSON and
// compared with the members the pass-through arguments call for), the
// syslog result line (compared with a plain rebuild, control bytes as
// rsyslog writes them, and never holding a secret argument or a bare one's
// value unless insecure) and the API's URL (an accepted -a and -t give a URL
// that reads back, through libcurl's URL API, as exactly that host, port and
// path, and nothing else).
//
// The parser runs with the relay's options table, texts and callback, with
// three differences that let one process parse many vectors:
// - ARGP_NO_EXIT | ARGP_NO_ERRS: argp reports errors through its result
//   instead of printing them and exiting;
// - the callback's own usage and error exits are noted by the stand-ins in
//   argp_exit_hooks.cc;
// - ARGP_NO_HELP leaves out argp's default options. Help, usage and version
//   end the run in the program and are unknown options here, which ends it
//   just the same; the hidden --HANG would sleep for an hour, and
//   --program-name would point glibc's program name into this input.
#include <argp.h>
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api_address.h"
#include "argp_exit_hooks.h"
#include "arguments.h"
#include "report.h"
#include "request_body.h"
#include "secret_arguments.h"

namespace belquin {
namespace {

constexpr size_t MAX_ARGUMENTS = 100;
constexpr unsigned PARSE_FLAGS = ARGP_NO_EXIT | ARGP_NO_ERRS | ARGP_NO_HELP;

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "relay arguments fuzzer: %s\n%s\n", what, detail.c_str());
    abort();
}

bool begins_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// ---- the parse ----

int positional_count = 0;

error_t counting_parse_opt(int key, char *arg, struct argp_state *state) {
    if (key == ARGP_KEY_ARG) {
        positional_count++;
    }
    return parse_opt(key, arg, state);
}

// The relay's descriptor with a callback that also counts the positional
// arguments it is handed.
struct argp counting_argp() {
    struct argp copy = argp;
    copy.parser = counting_parse_opt;
    return copy;
}

struct parsed_run {
    std::vector<std::string> words;  // as given
    std::vector<char *> original;    // each element its own block, in input order
    std::vector<char *> argv;        // the copies in place of secret ones, as argp reordered them
    secret_copies copies;
    arguments settings;
    bool ended;  // the program would have ended inside the parser
};

const char *const SECRET_NAMES[] = {"--password", "--challenge", "--nt-response", "--lm-response"};

// The length of the secret name the word is, or begins with followed by
// "=": 0 for none.
size_t secret_name_length(const char *word, bool *joined) {
    for (const char *name : SECRET_NAMES) {
        const size_t length = strlen(name);
        if (strncmp(word, name, length) == 0 && (word[length] == '=' || word[length] == '\0')) {
            *joined = word[length] == '=';
            return length;
        }
    }
    return 0;
}

// What the process list must show once the secrets are out: every secret
// value in 'x', everything else as given.
std::vector<std::string> hidden_view(const std::vector<std::string> &words) {
    std::vector<std::string> view = words;
    for (size_t i = 1; i < view.size(); i++) {
        bool joined = false;
        const size_t length = secret_name_length(view[i].c_str(), &joined);
        if (length > 0 && joined) {
            std::fill(view[i].begin() + static_cast<long>(length) + 1, view[i].end(), 'x');
        } else if (length > 0 && i + 1 < view.size()) {
            i++;
            std::fill(view[i].begin(), view[i].end(), 'x');
        }
    }
    return view;
}

void check_secrets_taken_out(const parsed_run &run, const std::vector<std::string> &words) {
    const std::vector<std::string> view = hidden_view(words);
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] != run.argv[i]) {
            fail("the vector no longer reads as given", words[i]);
        }
        if (view[i] != run.original[i]) {
            fail("the process list shows other than the secrets in 'x'",
                 words[i] + "\nshows: " + run.original[i] + "\nwanted: " + view[i]);
        }
    }
}

parsed_run parse(const std::vector<std::string> &words) {
    parsed_run run;
    run.words = words;
    for (const std::string &word : words) {
        run.original.push_back(strdup(word.c_str()));
    }
    run.argv = run.original;
    if (!take_secrets_out_of_argument_vector(static_cast<int>(run.argv.size()), run.argv.data(),
                                             &run.copies)) {
        fail("no memory for the copies of the secrets");
    }
    check_secrets_taken_out(run, words);
    run.settings = default_arguments();
    parser_ended_run = false;
    positional_count = 0;
    static const struct argp DESCRIPTOR = counting_argp();
    const error_t result = argp_parse(&DESCRIPTOR, static_cast<int>(run.argv.size()),
                                      run.argv.data(), PARSE_FLAGS, nullptr, &run.settings);
    run.ended = result != 0 || parser_ended_run;
    return run;
}

void release(parsed_run *run) {
    wipe_secret_copies(&run->copies);
    for (char *word : run->original) {
        free(word);
    }
}

// ---- the settings and the split ----

bool borrowed_from(const char *text, const char *fallback, const std::vector<char *> &argv) {
    if (text == fallback) {
        return true;
    }
    for (const char *word : argv) {
        if (text >= word && text <= word + strlen(word)) {
            return true;
        }
    }
    return false;
}

void check_settings(const parsed_run &run) {
    if (run.argv[0] != run.original[0]) {
        fail("the program name moved");
    }
    std::vector<std::string> sorted_now(run.argv.begin(), run.argv.end());
    std::vector<std::string> sorted_before = run.words;
    std::sort(sorted_now.begin(), sorted_now.end());
    std::sort(sorted_before.begin(), sorted_before.end());
    if (sorted_now != sorted_before) {
        fail("the parser did not only reorder the vector");
    }
    if (positional_count < 2 || positional_count > 32) {
        fail("run accepted with a positional count out of 2..32", std::to_string(positional_count));
    }
    const arguments &s = run.settings;
    const arguments d = default_arguments();
    for (const int flag : {s.insecure, s.nostatsd, s.noresolv, s.log, s.tls}) {
        if (flag != 0 && flag != 1) {
            fail("a flag is neither 0 nor 1");
        }
    }
    const int facilities[] = {80, 24, 8, 128, 136, 144, 152, 160, 168, 176, 184};
    if (std::find(std::begin(facilities), std::end(facilities), s.facility) ==
        std::end(facilities)) {
        fail("facility not one of the named ones", std::to_string(s.facility));
    }
    if (s.level < 1 || s.level > 7) {
        fail("level out of 1..7", std::to_string(s.level));
    }
    if (!borrowed_from(s.host, d.host, run.argv) || !borrowed_from(s.port, d.port, run.argv) ||
        !borrowed_from(s.api_host, d.api_host, run.argv) ||
        !borrowed_from(s.api_port, d.api_port, run.argv) ||
        !borrowed_from(s.connector_id, d.connector_id, run.argv) ||
        !borrowed_from(s.cacert, d.cacert, run.argv)) {
        fail("a setting is neither its default nor borrowed from the vector");
    }
}

split_arguments check_split(const parsed_run &run) {
    const int argc = static_cast<int>(run.argv.size());
    char **argv = const_cast<char **>(run.argv.data());
    const split_arguments split = split_at_first_long(argc, argv);
    int k = 1;
    while (k < argc && !begins_with(argv[k], "--")) {
        k++;
    }
    const split_arguments expected =
        k < argc ? split_arguments{argc - k, argv + k} : split_arguments{argc, argv};
    if (split.count != expected.count || split.vector != expected.vector) {
        fail("split not at the first element that begins with \"--\"");
    }
    return split;
}

// ---- the JSON body ----

struct member {
    std::string key;
    bool is_true;
    std::string value;
};

std::vector<member> expected_members(const split_arguments &split, const char *connector_id) {
    struct rule {
        const char *prefix;
        const char *key;
        bool is_true;
    };
    const rule rules[] = {
        {"--username=", "username", false},
        {"--password=", "password", false},
        {"--request-nt-key", "request-nt-key", true},
        {"--challenge=", "challenge", false},
        {"--nt-response=", "nt-response", false},
        {"--mac=", "mac", false},
        {"--domain=", "domain", false},
    };
    std::vector<member> members;
    for (int i = 1; i < split.count; i++) {
        const char *word = split.vector[i];
        for (const rule &r : rules) {
            if (begins_with(word, r.prefix)) {
                members.push_back(
                    {r.key, r.is_true, r.is_true ? "" : std::string(word + strlen(r.prefix))});
                break;
            }
        }
    }
    if (strcmp(connector_id, "") != 0 && strcmp(connector_id, "''") != 0) {
        members.push_back({"connector_id", false, connector_id});
    }
    return members;
}

void check_body(const split_arguments &split, const char *connector_id) {
    cJSON *object = build_request_object(split, connector_id);
    if (object == nullptr) {
        fail("no JSON object");
    }
    char *text = cJSON_Print(object);
    cJSON *parsed = text != nullptr ? cJSON_Parse(text) : nullptr;
    if (parsed == nullptr || !cJSON_IsObject(parsed)) {
        fail("the printed body does not parse back as an object", text != nullptr ? text : "");
    }
    const std::vector<member> expected = expected_members(split, connector_id);
    size_t index = 0;
    for (const cJSON *item = parsed->child; item != nullptr; item = item->next, index++) {
        if (index >= expected.size()) {
            fail("the body holds more members than the arguments call for", text);
        }
        const member &want = expected[index];
        const bool same = item->string != nullptr && want.key == item->string &&
                          (want.is_true ? cJSON_IsTrue(item)
                                        : cJSON_IsString(item) && want.value == item->valuestring);
        if (!same) {
            fail("body member differs from the argument", want.key + "\n" + text);
        }
    }
    if (index != expected.size()) {
        fail("the body lacks members the arguments call for", text);
    }
    cJSON_Delete(parsed);
    cJSON_free(text);
    cJSON_Delete(object);
}

// ---- the syslog line ----

// The pass-through arguments the line shows, by index: without insecure,
// one that begins with --password or --challenge is left out with the one
// after it; a joined --nt-response= or --lm-response= is left out; a bare
// --nt-response or --lm-response is left out with its value.
std::vector<int> logged_indexes(const split_arguments &split, const arguments &settings) {
    std::vector<int> logged;
    int i = 1;
    while (i < split.count) {
        const char *word = split.vector[i];
        bool joined = false;
        const size_t length = secret_name_length(word, &joined);
        if (settings.insecure == 0 &&
            (begins_with(word, "--password") || begins_with(word, "--challenge"))) {
            i += 2;
        } else if (settings.insecure == 0 && length > 0) {
            i += joined ? 1 : 2;
        } else {
            logged.push_back(i);
            i++;
        }
    }
    return logged;
}

// rsyslog's form of a text: bytes below 0x20 and 0x7f as '#' and three
// octal digits.
std::string escaped(const char *text) {
    std::string result;
    for (const char *at = text; *at != '\0'; at++) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "#%03o", byte);
            result += code;
        } else {
            result += *at;
        }
    }
    return result;
}

std::string expected_line(const split_arguments &split, int status, double elapsed_ms,
                          const arguments &settings) {
    std::string line = std::string(settings.tls != 0 ? "https://" : "http://") +
                       escaped(settings.api_host) + ":" + escaped(settings.api_port);
    for (const int i : logged_indexes(split, settings)) {
        line += std::string(" ") + escaped(split.vector[i]) + " ";
    }
    char tail[128];
    snprintf(tail, sizeof tail, " time: %g ms, status: %i", elapsed_ms, status);
    return line + tail;
}

// Without insecure, no logged argument is a secret one.
void check_no_secret_logged(const split_arguments &split, const arguments &settings) {
    if (settings.insecure != 0) {
        return;
    }
    for (const int i : logged_indexes(split, settings)) {
        bool joined = false;
        const char *word = split.vector[i];
        if (secret_name_length(word, &joined) > 0 || begins_with(word, "--password") ||
            begins_with(word, "--challenge")) {
            fail("a secret argument reached the syslog line", word);
        }
    }
}

void check_line(const split_arguments &split, int status, double elapsed_ms,
                const arguments &settings) {
    char *head = result_line_head(split.count, split.vector, settings);
    char *line = head != nullptr ? result_line_text(head, status, elapsed_ms) : nullptr;
    if (line == nullptr) {
        fail("no syslog line");
    }
    free(head);
    const std::string expected = expected_line(split, status, elapsed_ms, settings);
    if (expected != line) {
        fail("syslog line differs", std::string("expected: ") + expected + "\ngot:      " + line);
    }
    check_no_secret_logged(split, settings);
    if (strchr(line, '\n') != nullptr) {
        fail("the syslog line holds a line end", line);
    }
    free(line);
}

// ---- the API's URL ----

// A part of the URL as libcurl's URL API reads it, or "(none)".
std::string url_part(CURLU *url, CURLUPart part) {
    char *text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return "(none)";
    }
    std::string result = text;
    curl_free(text);
    return result;
}

// The host as the URL must name it: an IPv6 address in brackets in its
// shortest form, an IPv4 address (in any form the resolver reads) in dotted
// quads, and a name as given.
std::string host_in_url(const char *api_host) {
    char bare[INET6_ADDRSTRLEN];
    unsigned char address[sizeof(struct in6_addr)];
    char text[INET6_ADDRSTRLEN];
    if (is_ipv6_literal(api_host, bare, sizeof bare) && inet_pton(AF_INET6, bare, address) == 1) {
        return std::string("[") + inet_ntop(AF_INET6, address, text, sizeof text) + "]";
    }
    struct in_addr four {};
    if (inet_aton(api_host, &four) != 0) {
        return inet_ntop(AF_INET, &four, text, sizeof text);
    }
    return api_host;
}

void check_url(const arguments &settings) {
    const api_address_verdict verdict = check_api_address(settings.api_host, settings.api_port);
    if (verdict != api_address_usable) {
        return;
    }
    if (strpbrk(settings.api_host, "/?#@ \\%") != nullptr) {
        fail("an -a that could change the URL was accepted", settings.api_host);
    }
    char *text = api_url(settings);
    if (text == nullptr) {
        fail("an accepted address made no URL", settings.api_host);
    }
    CURLU *url = curl_url();
    if (curl_url_set(url, CURLUPART_URL, text, 0) != CURLUE_OK) {
        fail("the URL does not read back", text);
    }
    const std::string expected_port = std::to_string(api_port_number(settings.api_port));
    const bool same = url_part(url, CURLUPART_SCHEME) == (settings.tls != 0 ? "https" : "http") &&
                      url_part(url, CURLUPART_HOST) == host_in_url(settings.api_host) &&
                      url_part(url, CURLUPART_PORT) == expected_port &&
                      url_part(url, CURLUPART_PATH) == "/ntlm/auth" &&
                      url_part(url, CURLUPART_USER) == "(none)" &&
                      url_part(url, CURLUPART_QUERY) == "(none)" &&
                      url_part(url, CURLUPART_FRAGMENT) == "(none)";
    if (!same) {
        fail("the URL names another place than -a and -t",
             std::string(text) + " from " + settings.api_host + " and " + settings.api_port);
    }
    curl_url_cleanup(url);
    curl_free(text);
}

// ---- the input ----

std::vector<std::string> words_of(const uint8_t *data, size_t size) {
    std::vector<std::string> words = {"belquin"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < MAX_ARGUMENTS; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < MAX_ARGUMENTS && (!word.empty() || size == 0 || data[size - 1] == 0)) {
        words.push_back(word);
    }
    return words;
}

// The parse of a few known vectors: if the stand-ins stopped catching the
// callback's exits, every finding below would be worthless.
void check_harness() {
    struct known {
        std::vector<std::string> words;
        bool ends;
    };
    const known cases[] = {
        {{"belquin", "-a", "h", "x", "y"}, false},   {{"belquin", "x"}, true},
        {{"belquin", "-f", "kern", "x", "y"}, true}, {{"belquin", "-d", "Debug", "x", "y"}, false},
        {{"belquin", "--nosuch", "x", "y"}, true},
    };
    for (const known &c : cases) {
        parsed_run run = parse(c.words);
        const bool counted_right = run.ended || positional_count == 2;
        release(&run);
        if (run.ended != c.ends || !counted_right) {
            fail("the harness does not see the parser's exits", c.words[1]);
        }
    }
}

// One input: parse it, and check what each stage makes of what got through.
int check_command_line(const uint8_t *data, size_t size) {
    parsed_run run = parse(words_of(data, size));
    if (!run.ended) {
        check_settings(run);
        const split_arguments split = check_split(run);
        check_body(split, run.settings.connector_id);
        // Request statuses and times the reporters meet: HTTP statuses,
        // transfer errors, the timeout class, and %g's number forms.
        const int statuses[] = {0, 15, 23, 401, 500, -1, INT_MAX};
        const double times[] = {0.0, 85.3, 2500.123456, 1234567.0, -3.5, 0.00001234};
        check_line(split, statuses[size % 7], times[size % 6], run.settings);
        check_url(run.settings);
    }
    release(&run);
    return 0;
}

}  // namespace
}  // namespace belquin

// libFuzzer finds its entry points by name: global, with C linkage.
extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    belquin::check_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return belquin::check_command_line(data, size);
}
