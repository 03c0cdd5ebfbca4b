// SPDX-License-Identifier: MIT
// belquin writes its syslog line itself, so that it never waits on
// /dev/log; the bytes must stay those that glibc's syslog() writes, which
// every syslog daemon reads. The twin helper sends one message both ways
// from one process; the two records must be equal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "datagram_listener.h"
#include "files.h"
#include "relay_expectations.h"
#include "relay_fixture.h"
#include "relay_process.h"

namespace belquin {

namespace {

struct twin_row {
    const char *name;
    int socket_type;  // of /dev/log
    int priority;
    std::string message;
};

// NOLINTNEXTLINE(readability-identifier-naming): gtest finds it by this name
void PrintTo(const twin_row &row, std::ostream *out) {
    *out << row.name;
}

const std::string RESULT_LINE =
    "http://127.0.0.1:8080 --request-nt-key  --username=alice  time: 4.5 ms, status: 0";

std::vector<twin_row> twin_rows() {
    return {
        {"result_line", SOCK_DGRAM, LOG_LOCAL5 | LOG_INFO, RESULT_LINE},
        // Past the 1024 bytes that glibc formats on its stack.
        {"long_line", SOCK_DGRAM, LOG_AUTHPRIV | LOG_NOTICE,
         "http://[::1]:8080 --username=" + std::string(3000, 'u') + "  time: 1 ms, status: 0"},
        {"percent_and_escapes", SOCK_DGRAM, LOG_LOCAL7 | LOG_ALERT,
         "http://h:1 --username=%s%n%%#012  time: 1 ms, status: 23"},
        {"empty_message", SOCK_DGRAM, LOG_USER | LOG_DEBUG, ""},
        // A daemon on a stream socket: each record ends with a zero byte.
        {"stream_socket", SOCK_STREAM, LOG_LOCAL5 | LOG_INFO, RESULT_LINE},
    };
}

// A stream socket at `path` that takes two connections, one after the
// other, and reads each to its end.
struct stream_log {
    int fd = -1;
    std::thread reader;
    std::vector<std::string> records;
};

bool stream_log_start(stream_log *log, const std::string &path) {
    log->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    if (log->fd < 0 ||
        bind(log->fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(log->fd, 2) != 0) {
        return false;
    }
    log->reader = std::thread([log] {
        for (int i = 0; i < 2; ++i) {
            struct pollfd ready {
                log->fd, POLLIN, 0
            };
            int peer =
                poll(&ready, 1, 10000) > 0 ? accept4(log->fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            if (peer < 0) {
                return;
            }
            std::string record;
            char buffer[4096];
            for (ssize_t n = 0; (n = read(peer, buffer, sizeof buffer)) > 0;) {
                record.append(buffer, static_cast<size_t>(n));
            }
            close(peer);
            log->records.push_back(record);
        }
    });
    return true;
}

void stream_log_stop(stream_log *log) {
    if (log->reader.joinable()) {
        log->reader.join();
    }
    if (log->fd >= 0) {
        close(log->fd);
    }
}

class syslog_twin : public relay_fixture, public testing::WithParamInterface<twin_row> {
  protected:
    // One run of the twin: glibc's record, then belquin's.
    std::vector<std::string> records_of_one_run(const twin_row &row) {
        std::string path = temp_dir + "/log";
        run_options options;
        options.program = SYSLOG_TWIN;
        options.devlog_socket = path;
        if (row.socket_type == SOCK_STREAM) {
            stream_log stream;
            unlink(path.c_str());
            EXPECT_TRUE(stream_log_start(&stream, path));
            run_result run = run_belquin({std::to_string(row.priority), row.message}, options);
            EXPECT_EQ(0, run.exit_status) << run.err;
            stream_log_stop(&stream);
            return stream.records;
        }
        run_result run = run_belquin({std::to_string(row.priority), row.message}, options);
        EXPECT_EQ(0, run.exit_status) << run.err;
        return test_support::queued_datagrams(log);
    }
};

TEST_P(syslog_twin, writes_what_glibc_writes) {
    REQUIRE_ROOT();
    const twin_row &row = GetParam();
    run_options unused;
    capture_syslog(&unused);
    if (row.socket_type == SOCK_STREAM) {
        test_support::close_listener(&log);
    }
    std::vector<std::string> records;
    // The two may fall on either side of a second's end: then again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        records = records_of_one_run(row);
        ASSERT_EQ(2U, records.size());
        if (records[0] == records[1]) {
            break;
        }
    }
    EXPECT_EQ(records[0], records[1]);
    std::string glibc = records[0];
    if (row.socket_type == SOCK_STREAM) {
        ASSERT_FALSE(glibc.empty());
        EXPECT_EQ('\0', glibc.back());
        glibc.pop_back();
    }
    syslog_line line;
    ASSERT_TRUE(parse_syslog_line(glibc, &line)) << glibc;
    EXPECT_EQ(row.priority, line.pri);
    EXPECT_EQ("radius-debug", line.ident);
    EXPECT_EQ(row.message, line.message);
}

INSTANTIATE_TEST_SUITE_P(messages, syslog_twin, testing::ValuesIn(twin_rows()),
                         [](const testing::TestParamInfo<twin_row> &param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

}  // namespace belquin
