// SPDX-License-Identifier: MIT
#include "settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace belquind {

namespace {

// The file as a stream, read as belquind reads it.
daemon_settings settings_from(const std::string &text) {
    daemon_settings settings = default_settings();
    FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    read_config_file(file, "/etc/belquin/belquind.conf", &settings);
    fclose(file);
    return settings;
}

TEST(read_config_file, takes_belquins_names_and_the_daemons) {
    const daemon_settings settings = settings_from(
        "# NTLM auth API\n"
        "api_host = api.example\n"
        "  api_port=8443  \n"
        "\n"
        "tls = yes\n"
        "cacert = /etc/belquin/ca.pem\n"
        "log = on\n"
        "nostatsd = no\n"
        "logfacility = authpriv\n"
        "loglevel = notice\n"
        "connector_id = radius 1\n"
        "pipe_dir = /run/samba/winbindd\n"
        "group = radius\n");
    EXPECT_STREQ(settings.relay.api_host, "api.example");
    EXPECT_STREQ(settings.relay.api_port, "8443");
    EXPECT_EQ(settings.relay.tls, 1);
    EXPECT_STREQ(settings.relay.cacert, "/etc/belquin/ca.pem");
    EXPECT_EQ(settings.relay.log, 1);
    EXPECT_EQ(settings.relay.nostatsd, 0);
    EXPECT_EQ(settings.relay.facility, 80);
    EXPECT_EQ(settings.relay.level, 5);
    EXPECT_STREQ(settings.relay.connector_id, "radius 1");
    EXPECT_STREQ(settings.group, "radius");
    EXPECT_STREQ(settings.user, "belquind");
}

TEST(read_config_file, bad_lines_end_the_start_naming_file_and_line) {
    struct {
        const char *text;
        const char *message;
    } const cases[] = {
        {"api_host = a\nbogus = 1\n", "belquind.conf:2: unknown setting 'bogus'"},
        {"log = maybe\n", "belquind.conf:1: takes yes or no: 'log'"},
        {"logfacility = kern\n", "belquind.conf:1: unknown syslog facility 'kern'"},
        {"api_host\n", "belquind.conf:1: expected name = value"},
        {"insecure = yes\n", "unknown setting 'insecure'"},
        {"foreground = yes\n", "unknown setting 'foreground'"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(settings_from(c.text), testing::ExitedWithCode(64), c.message) << c.text;
    }
}

TEST(read_settings, command_line_wins_over_the_file) {
    char path[] = "/tmp/belquind-settings.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "api_host = from-file\napi_port = 1\nnoresolv = yes\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    std::vector<std::string> texts = {"belquind", std::string("--config=") + path,
                                      "--api_port=9090", "--foreground"};
    std::vector<char *> argv;
    argv.reserve(texts.size() + 1);
    for (std::string &t : texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    const daemon_settings settings = read_settings(static_cast<int>(texts.size()), argv.data());
    unlink(path);
    EXPECT_STREQ(settings.relay.api_host, "from-file");
    EXPECT_STREQ(settings.relay.api_port, "9090");
    EXPECT_EQ(settings.relay.noresolv, 1);
    EXPECT_EQ(settings.foreground, 1);
    EXPECT_STREQ(settings.config_path, path);
}

}  // namespace

}  // namespace belquind
