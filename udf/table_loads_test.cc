// SPDX-License-Identifier: MIT
#include "table_loads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "table_in_use.h"
#include "udf_helpers.h"
#include "zt_logger.h"

namespace zt {
namespace {

using testing::temporary_file;
using testing::udp_listener;

std::string line_to(const udp_listener &listener, const std::string &app,
                    const std::string &namespaces) {
    return "type=syslog facility=local5 priority=info host_syslog=h app_syslog=" + app +
           " version_zt=1 host=127.0.0.1 port=" + std::to_string(listener.port) +
           " namespaces=" + namespaces + "\n";
}

// One row of zt_logger('radius', 'k', 'v') through the entry point.
void send_row() {
    const char *texts[] = {"radius", "k", "v"};
    unsigned long lengths[] = {6, 1, 1};
    UDF_ARGS args{};
    args.arg_count = 3;
    args.args = const_cast<char **>(texts);
    args.lengths = lengths;
    UDF_INIT init{};
    char is_null = 1;
    char error = 1;
    EXPECT_EQ(zt_logger(&init, &args, &is_null, &error), 0);
}

// The app names of what each listener got from one row, in arrival order.
std::vector<std::string> apps_received(const udp_listener &listener) {
    std::vector<std::string> apps;
    std::string datagram;
    while (listener.receive(&datagram, 100)) {
        const size_t start = datagram.find(' ', datagram.find(' ') + 1) + 1;
        apps.push_back(datagram.substr(start, datagram.find('[') - start));
    }
    return apps;
}

// `count` lines, the last one for "radius" to `listener` as `app`, the
// others for a namespace no row here names.
std::string lines_ending_in_radius(const udp_listener &listener, const std::string &app,
                                   size_t count) {
    std::string lines;
    for (size_t i = 1; i < count; i++) {
        lines += line_to(listener, "unused", "other");
    }
    return lines + line_to(listener, app, "radius");
}

// A line to a collector whose name never resolves.
std::string line_to_nowhere(const std::string &namespaces) {
    return "type=syslog facility=local5 priority=info host_syslog=h app_syslog=nowhere "
           "version_zt=1 host=" UNRESOLVABLE_HOST " port=514 namespaces=" +
           namespaces + "\n";
}

// Every byte but the line end, as a file that is no configuration at all.
std::string garbage_bytes() {
    std::string bytes;
    for (int round = 0; round < 4; round++) {
        for (int byte = 0; byte < 256; byte++) {
            bytes += static_cast<char>(byte == '\n' ? 'x' : byte);
        }
    }
    return bytes;
}

TEST(reload_destinations, later_rows_use_the_new_file_and_failures_keep_the_table_in_use) {
    const udp_listener first;
    const udp_listener second;
    const temporary_file a(line_to(first, "a1", "radius,dhcp") + line_to(second, "a2", "radius"));
    const temporary_file b("# b\n" + line_to(second, "b1", "radius_acct") +
                           line_to(second, "b2", "dhcp,radius") + line_to(first, "b3", "radius"));
    // Files whose table would send nothing: refused, the table in use stays.
    const temporary_file dropped_only("type=udp\n" + line_to(first, "x", "") + "# nothing\n");
    const temporary_file typos(
        "type=syslog facility=local5 priority=error host_syslog=h app_syslog=a version_zt=1 "
        "host=127.0.0.1 port=514 namespaces=radius\n"
        "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a version_zt=1 "
        "host=127.0.0.1 port=99999 namespaces=radius\n");
    const temporary_file garbage(garbage_bytes());
    const temporary_file names_only(line_to_nowhere("radius") + line_to_nowhere("dhcp"));
    const temporary_file empty("");
    // Tables of many lines, whose blocks take several pages.
    constexpr size_t MANY_LINES = 40;
    const temporary_file larger(lines_ending_in_radius(first, "larger", MANY_LINES));
    const temporary_file fewer_lines(lines_ending_in_radius(first, "fewer", MANY_LINES / 2));
    char directory[] = "/tmp/zt_udf_test_dir_XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);

    struct reload_case {
        const char *title;
        const char *path;
        long long result;
        std::vector<std::string> at_first;
        std::vector<std::string> at_second;
    };
    const reload_case cases[] = {
        {"A", a.path.c_str(), 3, {"a1"}, {"a2"}},
        {"B", b.path.c_str(), 4, {"b3"}, {"b1", "b2"}},
        {"missing file keeps B", "/tmp/zt_udf_test_no_such_file", -ENOENT, {"b3"}, {"b1", "b2"}},
        {"read error keeps B", directory, -EISDIR, {"b3"}, {"b1", "b2"}},
        {"many lines", larger.path.c_str(), static_cast<long long>(MANY_LINES), {"larger"}, {}},
        {"half as many lines",
         fewer_lines.path.c_str(),
         static_cast<long long>(MANY_LINES / 2),
         {"fewer"},
         {}},
        {"A again", a.path.c_str(), 3, {"a1"}, {"a2"}},
        {"only dropped lines keep A", dropped_only.path.c_str(), -ENODATA, {"a1"}, {"a2"}},
        {"every line refused keeps A", typos.path.c_str(), -ENODATA, {"a1"}, {"a2"}},
        {"garbage bytes keep A", garbage.path.c_str(), -ENODATA, {"a1"}, {"a2"}},
        {"no name resolves: A stays", names_only.path.c_str(), -EAGAIN, {"a1"}, {"a2"}},
        {"B again", b.path.c_str(), 4, {"b3"}, {"b1", "b2"}},
        {"empty file keeps B", empty.path.c_str(), -ENODATA, {"b3"}, {"b1", "b2"}},
    };
    for (const reload_case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(reload_destinations(c.path), c.result);
        send_row();
        EXPECT_EQ(apps_received(first), c.at_first);
        EXPECT_EQ(apps_received(second), c.at_second);
    }
    rmdir(directory);
    release_destinations();
}

// Where the table in use sends nothing itself, a table whose names have
// not resolved yet makes nothing worse: it is taken, and its collectors
// wait. So is a first load of such a file.
TEST(reload_destinations, a_table_waiting_for_names_replaces_one_that_sends_nothing) {
    const udp_listener listener;
    const temporary_file waiting(line_to_nowhere("radius"));
    const temporary_file other(line_to_nowhere("radius,dhcp"));
    const temporary_file good(line_to(listener, "good", "radius"));
    ASSERT_EQ(load_destinations_once(waiting.path.c_str()), 0);
    EXPECT_EQ(reload_destinations(other.path.c_str()), 2);
    EXPECT_EQ(reload_destinations(good.path.c_str()), 1);
    EXPECT_EQ(reload_destinations(other.path.c_str()), -EAGAIN);
    send_row();
    EXPECT_EQ(apps_received(listener), std::vector<std::string>{"good"});
    release_destinations();
}

// A statement's once-load after a reload finds the table loaded.
TEST(reload_destinations, the_once_load_never_replaces_a_reloaded_table) {
    const udp_listener listener;
    const temporary_file reloaded(line_to(listener, "reloaded", "radius"));
    const temporary_file other(line_to(listener, "other", "radius"));
    ASSERT_EQ(reload_destinations(reloaded.path.c_str()), 1);
    EXPECT_EQ(load_destinations_once(other.path.c_str()), 0);
    send_row();
    EXPECT_EQ(apps_received(listener), std::vector<std::string>{"reloaded"});
    release_destinations();
}

// Only the table in use stays: sockets and memory of every replaced table
// are given back.
TEST(reload_destinations, many_reloads_hold_only_the_current_table) {
    const udp_listener listener;
    const temporary_file a(line_to(listener, "a", "radius,dhcp") + line_to(listener, "a", "x"));
    const temporary_file b(line_to(listener, "b", "radius"));
    // The C library sets up a few things of its own in the first reloads.
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(reload_destinations(a.path.c_str()), 3);
        ASSERT_EQ(reload_destinations(b.path.c_str()), 1);
    }
    const int descriptors = testing::open_descriptor_count();
    const size_t heap = mallinfo2().uordblks;
    constexpr int RELOADS = 10000;
    for (int i = 0; i < RELOADS; i++) {
        reload_destinations(i % 2 == 0 ? a.path.c_str() : b.path.c_str());
    }
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
    // glibc's allocator keeps a few bytes of bookkeeping; a table is more.
    EXPECT_LE(mallinfo2().uordblks, heap + 256) << "after " << RELOADS << " reloads";
    send_row();
    EXPECT_EQ(apps_received(listener), std::vector<std::string>{"b"});
    release_destinations();
}

// A reload returns only once no row walks the table it replaced, and only
// then closes that table's sockets.
TEST(reload_destinations, waits_for_the_pinned_table_before_closing_its_sockets) {
    const udp_listener listener;
    const temporary_file a(line_to(listener, "a", "radius"));
    const temporary_file b(line_to(listener, "b", "dhcp"));
    ASSERT_EQ(reload_destinations(a.path.c_str()), 1);
    const table_pin pinned = pin_destinations();
    ASSERT_NE(pinned.table, nullptr);
    const int socket = pinned.table->collectors[0].socket;

    std::atomic<bool> returned{false};
    std::thread reload([&] {
        EXPECT_EQ(reload_destinations(b.path.c_str()), 1);
        returned = true;
    });
    // New rows already get the new table while the old one stays pinned.
    for (int tries = 0; tries < 1000; tries++) {
        const table_pin now = pin_destinations();
        const bool replaced = now.table != pinned.table;
        unpin_destinations(now);
        if (replaced) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    EXPECT_NE(fcntl(socket, F_GETFD), -1) << "socket closed under a pinned row";
    EXPECT_STREQ(pinned.table->records[0].namespace_, "radius");
    unpin_destinations(pinned);
    reload.join();
    EXPECT_TRUE(returned.load());
    release_destinations();
}

// The unload's release waits for a row that walks the table, then closes
// every socket of it; rows after it find no destination, and a reload
// still makes a table again.
TEST(release_destinations, waits_for_the_rows_then_closes_the_table) {
    const udp_listener listener;
    const temporary_file a(line_to(listener, "a", "radius,dhcp") + line_to(listener, "b", "x"));
    ASSERT_EQ(reload_destinations(a.path.c_str()), 3);
    const table_pin pinned = pin_destinations();
    ASSERT_NE(pinned.table, nullptr);
    const int sockets[] = {pinned.table->collectors[0].socket, pinned.table->collectors[1].socket};

    std::atomic<bool> released{false};
    std::thread release([&] {
        release_destinations();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(released.load());
    EXPECT_NE(fcntl(sockets[0], F_GETFD), -1) << "socket closed under a pinned row";
    unpin_destinations(pinned);
    release.join();
    for (const int socket : sockets) {
        EXPECT_EQ(fcntl(socket, F_GETFD), -1) << "socket " << socket << " left open";
    }
    EXPECT_EQ(pin_destinations().table, nullptr);
    send_row();
    EXPECT_EQ(apps_received(listener), std::vector<std::string>{});

    const temporary_file b(line_to(listener, "b", "radius"));
    EXPECT_EQ(reload_destinations(b.path.c_str()), 1);
    send_row();
    EXPECT_EQ(apps_received(listener), std::vector<std::string>{"b"});
    release_destinations();
}

}  // namespace
}  // namespace zt
