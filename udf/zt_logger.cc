// SPDX-License-Identifier: MIT
#include "zt_logger.h"

#include <pthread.h>

#include "configuration.h"
#include "destinations.h"
#include "dispatch.h"

namespace {

// The server unloads the library once no statement uses any of its
// functions and the last is dropped, and a process that exits runs this as
// well: the table goes with the library, its sockets and memory with it.
[[gnu::destructor]] void release_on_unload() {
    zt::release_destinations();
}

}  // namespace

my_bool zt_logger_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    if (zt::refuse_argument_count(args, message)) {
        return 1;
    }
    pthread_once(&zt::CONFIGURATION_ONCE, zt::setup_configuration);
    zt::prepare_function(initid, args);
    return 0;
}

long long zt_logger(UDF_INIT * /*initid*/, UDF_ARGS *args, char *is_null, char *error) {
    *is_null = 0;
    *error = 0;
    return zt::log_row(args);
}

void zt_logger_deinit(UDF_INIT * /*initid*/) {}

my_bool zt_logger_reload_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    if (zt::refuse_reload_arguments(args, message)) {
        return 1;
    }
    zt::prepare_reload(initid);
    return 0;
}

long long zt_logger_reload(UDF_INIT * /*initid*/, UDF_ARGS * /*args*/, char *is_null, char *error) {
    *is_null = 0;
    *error = 0;
    return zt::reload_destinations(zt::CONFIGURATION_PATH);
}

void zt_logger_reload_deinit(UDF_INIT * /*initid*/) {}
