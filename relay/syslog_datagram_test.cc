// SPDX-License-Identifier: MIT
#include "syslog_datagram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace belquin {

namespace {

// (The bytes against glibc's own syslog() are compared where a test may
// give a process a /dev/log of its own: relay_surroundings_tests.)

class syslog_datagram_text : public testing::Test {
  protected:
    void SetUp() override {
        const char *zone = getenv("TZ");
        had_zone = zone != nullptr;
        // The value is copied into a string because setenv may overwrite the text getenv points
        // to; had_zone tells an unset TZ from an empty one, so TearDown can restore either.
        old_zone = had_zone ? zone : "";
        setenv("TZ", "UTC", 1);
        // localtime_r need not read TZ itself, so the change is made to take effect here, and
        // again after the restore.
        tzset();
    }
    void TearDown() override {
        if (had_zone) {
            setenv("TZ", old_zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    bool had_zone = false;
    std::string old_zone;
};

// Turns the malloc'd text into a string and frees it. The strlen check holds the reported length
// to the terminating zero byte, so a message passed here must contain none itself.
std::string datagram_of(int priority, pid_t pid, time_t now, const char *message) {
    size_t length = 0;
    char *text = syslog_datagram(priority, "radius-debug", pid, now, message, &length);
    if (text == nullptr) {
        return "(none)";
    }
    std::string result(text, length);
    EXPECT_EQ(strlen(text), length);
    free(text);
    return result;
}

TEST_F(syslog_datagram_text, writes_glibcs_header) {
    // LOG_LOCAL5 is 21 * 8 = 168 and LOG_INFO is 6, hence 174. The 5th of January shows the day
    // padded with a space, not a zero.
    EXPECT_EQ(
        "<174>Jan  5 03:04:05 radius-debug[42]: http://h:1 time: 1 ms, status: 0",
        datagram_of(LOG_LOCAL5 | LOG_INFO, 42, 1704423845, "http://h:1 time: 1 ms, status: 0"));
    // The time is one second before midnight UTC. The percent signs must arrive unchanged: the
    // message is copied, never used as a format.
    EXPECT_EQ("<84>Nov 25 23:59:59 radius-debug[4194304]: %s %n",
              datagram_of(LOG_AUTHPRIV | LOG_WARNING, 4194304, 1764115199, "%s %n"));
    EXPECT_EQ("<185>Jan  5 03:04:05 radius-debug[1]: ",
              datagram_of(LOG_LOCAL7 | LOG_ALERT, 1, 1704423845, ""));
}

TEST_F(syslog_datagram_text, without_a_local_time_writes_no_time_and_no_ident) {
    // A year past what struct tm holds.
    EXPECT_EQ("<174>: x", datagram_of(LOG_LOCAL5 | LOG_INFO, 42, 0x7fffffffffffffff, "x"));
}

TEST_F(syslog_datagram_text, takes_a_message_of_any_length) {
    // Far longer than the 96-byte header buffer, which the message must not pass through.
    std::string long_message(100000, 'm');
    std::string datagram = datagram_of(LOG_LOCAL5 | LOG_INFO, 42, 1704423845, long_message.c_str());
    EXPECT_EQ("<174>Jan  5 03:04:05 radius-debug[42]: " + long_message, datagram);
}

// A socket of the given type bound in a folder of the test's own, read by
// nobody but the test.
class dev_log_socket : public testing::Test {
  protected:
    void TearDown() override {
        if (fd >= 0) {
            close(fd);
        }
        // The path is set only once the folder exists. The socket's file goes first, since rmdir
        // removes only an empty folder.
        if (!path.empty()) {
            unlink(path.c_str());
            rmdir(folder.c_str());
        }
    }
    void bind_as(int type) {
        // A writable array, because mkdtemp puts the folder's real name in place of the X's.
        char pattern[] = "/tmp/belquin-dev-log.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
        path = folder + "/log";
        fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address));
        // With a backlog the kernel completes a connection before accept, so one thread can send
        // first and accept afterwards.
        if (type == SOCK_STREAM) {
            ASSERT_EQ(0, listen(fd, 1));
        }
    }
    std::string folder;
    std::string path;
    int fd = -1;
};

TEST_F(dev_log_socket, sends_one_datagram) {
    bind_as(SOCK_DGRAM);
    ASSERT_TRUE(send_syslog_datagram(path.c_str(), "<174>one line", 13));
    char buffer[64];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    EXPECT_EQ("<174>one line", std::string(buffer, n > 0 ? n : 0));
    // A second receive finds the queue empty: the message went as one datagram.
    EXPECT_LT(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 0);
}

TEST_F(dev_log_socket, ends_a_stream_message_with_a_zero_byte) {
    bind_as(SOCK_STREAM);
    ASSERT_TRUE(send_syslog_datagram(path.c_str(), "<174>one line", 13));
    int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    std::string got;
    char buffer[64];
    // Ends at end of file, which comes because the sender has closed its socket.
    for (ssize_t n = 0; (n = read(peer, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, n);
    }
    close(peer);
    // The length is given because a string built from the literal alone would stop at the zero
    // byte: 13 characters and the zero make 14.
    EXPECT_EQ(std::string("<174>one line\0", 14), got);
}

TEST_F(dev_log_socket, drops_what_a_full_queue_cannot_take_at_once) {
    bind_as(SOCK_DGRAM);
    // Filled from the test's own socket until the kernel refuses more.
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, connect(filler, reinterpret_cast<struct sockaddr *>(&address), sizeof address));
    std::string piece(1024, 'f');
    int queued = 0;
    while (send(filler, piece.data(), piece.size(), 0) > 0) {
        ++queued;
    }
    // Refused for lack of room, not for some other error; errno is read before another call can
    // change it.
    ASSERT_EQ(EAGAIN, errno);
    ASSERT_GT(queued, 0);
    close(filler);
    EXPECT_FALSE(send_syslog_datagram(path.c_str(), "<174>one line", 13));
    // Nothing of it went in behind the filler's datagrams.
    int taken = 0;
    char buffer[2048];
    // The buffer is larger than a piece, so a 13-byte message among them would show by its size as
    // well as in the count.
    for (ssize_t n = 0; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0; ++taken) {
        EXPECT_EQ(piece.size(), static_cast<size_t>(n));
    }
    EXPECT_EQ(queued, taken);
}

TEST_F(dev_log_socket, nothing_listening_sends_nothing) {
    bind_as(SOCK_DGRAM);
    close(fd);
    // Keeps TearDown from closing the same descriptor number twice.
    fd = -1;
    // First the socket's file exists with no socket behind it, then the file is gone too; both
    // make connect fail.
    EXPECT_FALSE(send_syslog_datagram(path.c_str(), "x", 1));
    unlink(path.c_str());
    EXPECT_FALSE(send_syslog_datagram(path.c_str(), "x", 1));
}

}  // namespace

}  // namespace belquin
