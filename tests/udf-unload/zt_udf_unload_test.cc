// zt_udf.so loaded and unloaded as the server does it when its functions
// are created and the last of them dropped: dlopen, a statement's init,
// row and deinit, dlclose. Each cycle loads a table of 40 lines, each line
// with a socket of its own, and one more whose host never resolves, which
// starts the table's background resolver; unloading must give all of it
// back, so after 20 cycles the process holds the descriptors and heap it
// held before, and no resolver thread of the library runs.
//
// The plug-in reads its fixed configuration path under /usr/local, so its
// main (test_support_private_main) runs the test in a private mount
// namespace (tests/support/private-mounts) with a directory of its own there.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "files.h"
#include "ports.h"
#include "private_usr_local.h"
#include "udf_abi.h"

namespace zt {

namespace {

// The helpers every suite shares.
using namespace test_support;  // NOLINT(google-build-using-namespace)

constexpr const char *CONFIGURATION_FILE = "/usr/local/zt/var/conf/mariadb_zt_udf";
constexpr int LINES = 40;
constexpr int CYCLES = 20;
// glibc keeps what it needs for loading libraries and caches freed blocks
// per thread (counted as in use) over the first cycles: those go first.
constexpr int WARM_UP_CYCLES = 20;
// Then a few hundred bytes may still move between those caches; a table of
// 40 lines is about 20 kB, so a cycle that kept one would add 400 kB.
constexpr size_t HEAP_SLACK_BYTES = 4096;

using init_function = my_bool (*)(UDF_INIT *, UDF_ARGS *, char *);
using row_function = long long (*)(UDF_INIT *, UDF_ARGS *, char *, char *);
using deinit_function = void (*)(UDF_INIT *);

// Threads of this process named as the library names its resolver. glibc's
// own look-up threads, which the resolver starts, take its name too, and
// idle for a moment after their look-up before they end.
int resolver_threads() {
    DIR *tasks = opendir("/proc/self/task");
    int count = 0;
    while (const dirent *entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] != '.' && read_file(std::string("/proc/self/task/") + entry->d_name +
                                                 "/comm") == "zt_udf_resolve\n") {
            count++;
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return count;
}

// The resolver threads once glibc's idle look-up threads have ended: waits
// up to 3 s for at most `at_most` of them.
int settled_resolver_threads(int at_most) {
    int count = resolver_threads();
    for (int i = 0; i < 300 && count > at_most; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = resolver_threads();
    }
    return count;
}

// What the heap holds in use, small blocks and mapped ones alike.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Datagrams waiting on `socket`, read into a buffer on the stack so that
// counting them takes no heap.
int drain(int socket, int expected) {
    int count = 0;
    char datagram[2048];
    pollfd waiting{socket, POLLIN, 0};
    while (poll(&waiting, 1, count < expected ? 2000 : 0) == 1) {
        if (recv(socket, datagram, sizeof datagram, 0) < 0) {
            break;
        }
        count++;
    }
    return count;
}

// One load, one statement of one row, one unload. Returns the datagrams the
// row sent to `collector`, or -1 when the library could not be used or
// stayed loaded.
int load_row_unload(int collector) {
    void *library = dlopen(ZT_UDF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return -1;
    }
    const auto init = reinterpret_cast<init_function>(dlsym(library, "zt_logger_init"));
    const auto row = reinterpret_cast<row_function>(dlsym(library, "zt_logger"));
    const auto deinit = reinterpret_cast<deinit_function>(dlsym(library, "zt_logger_deinit"));
    int received = -1;
    if (init != nullptr && row != nullptr && deinit != nullptr) {
        char *texts[] = {const_cast<char *>("radius"), const_cast<char *>("k"),
                         const_cast<char *>("v")};
        unsigned long lengths[] = {6, 1, 1};
        Item_result types[] = {STRING_RESULT, STRING_RESULT, STRING_RESULT};
        UDF_ARGS args{};
        args.arg_count = 3;
        args.arg_type = types;
        args.args = texts;
        args.lengths = lengths;
        UDF_INIT initid{};
        char message[MYSQL_ERRMSG_SIZE] = "";
        char is_null = 0;
        char error = 0;
        if (init(&initid, &args, message) == 0) {
            row(&initid, &args, &is_null, &error);
            deinit(&initid);
            received = drain(collector, LINES);
        }
        const int resolvers = settled_resolver_threads(1);
        if (resolvers != 1) {
            ADD_FAILURE() << resolvers << " resolver threads for the waiting line";
        }
    }
    dlclose(library);
    if (settled_resolver_threads(0) != 0) {
        ADD_FAILURE() << "a resolver thread outlived the library";
        return -1;
    }
    // Unloaded for real: nothing keeps it mapped.
    if (dlopen(ZT_UDF_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        ADD_FAILURE() << "zt_udf.so stayed loaded after dlclose";
        return -1;
    }
    return received;
}

TEST(zt_udf_unload, twenty_load_row_unload_cycles_leave_nothing_behind) {
    expect_private_usr_local();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
        return;
    }
    uint16_t port = 0;
    const int collector = test_support::open_loopback_udp(1 << 20, &port);
    ASSERT_GE(collector, 0);
    std::filesystem::create_directories("/usr/local/zt/var/conf");
    {
        std::ofstream file(CONFIGURATION_FILE);
        for (int i = 0; i < LINES; i++) {
            file << "type=syslog facility=local5 priority=info host_syslog=h app_syslog=a" << i
                 << " version_zt=1 host=127.0.0.1 port=" << port << " namespaces=radius\n";
        }
        // Its first label is longer than DNS allows: it fails at once,
        // without a query, and the line waits for good.
        file << "type=syslog facility=local5 priority=info host_syslog=h app_syslog=w version_zt=1 "
                "host=x123456789x123456789x123456789x123456789x123456789x123456789xxxx.invalid "
                "port=514 namespaces=radius\n";
    }
    for (int cycle = 0; cycle < WARM_UP_CYCLES; cycle++) {
        ASSERT_EQ(load_row_unload(collector), LINES) << "warm-up cycle " << cycle;
    }
    const int descriptors = test_support::open_descriptor_count();
    const size_t heap = heap_in_use();

    for (int cycle = 0; cycle < CYCLES; cycle++) {
        ASSERT_EQ(load_row_unload(collector), LINES) << "cycle " << cycle;
    }
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
    EXPECT_LE(heap_in_use(), heap + HEAP_SLACK_BYTES)
        << CYCLES << " cycles of a " << LINES << "-line table, " << heap << " bytes before";
    close(collector);
}

}  // namespace

}  // namespace zt
