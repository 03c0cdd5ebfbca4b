// SPDX-License-Identifier: MIT
#include "zt_logger.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "first_load.h"
#include "row.h"
#include "status.h"
#include "table_loads.h"

namespace zt {

bool refuse_argument_count(const UDF_ARGS &args, char *message) {
    if (args.arg_count < 3) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "%s", "LOGGER(): must have at least 3 args");
        return true;
    }
    if (args.arg_count % 2 == 0) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "LOGGER(): expects an odd number of arguements %u",
                 args.arg_count);
        return true;
    }
    return false;
}

void prepare_function(UDF_INIT *initid, UDF_ARGS *args) {
    for (unsigned int i = 0; i < args->arg_count; i++) {
        args->arg_type[i] = STRING_RESULT;
    }
    initid->maybe_null = 0;
    initid->const_item = 0;
}

bool refuse_reload_arguments(const UDF_ARGS &args, char *message) {
    if (args.arg_count != 0) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "zt_logger_reload(): takes no arguments, %u given",
                 args.arg_count);
        return true;
    }
    return false;
}

void prepare_reload(UDF_INIT *initid) {
    initid->maybe_null = 0;
    initid->const_item = 0;
}

bool refuse_status_arguments(const UDF_ARGS &args, char *message) {
    if (args.arg_count != 0) {
        snprintf(message, MYSQL_ERRMSG_SIZE, "zt_logger_status(): takes no arguments, %u given",
                 args.arg_count);
        return true;
    }
    return false;
}

// A LONGTEXT: the server sizes the result's column by max_length.
constexpr unsigned long STATUS_MAX_LENGTH = 0xFFFFFFFFUL;

void prepare_status(UDF_INIT *initid) {
    initid->maybe_null = 1;
    initid->const_item = 0;
    initid->max_length = STATUS_MAX_LENGTH;
    initid->ptr = nullptr;
}

namespace {

// The server unloads the library once no statement uses any of its
// functions and the last is dropped, and a process that exits runs this as
// well: the table goes with the library, its sockets and memory with it.
[[gnu::destructor]] void release_on_unload() {
    release_destinations();
}

}  // namespace

}  // namespace zt

// The entry points: global, with C linkage, under the names the server
// looks up.

my_bool zt_logger_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    if (zt::refuse_argument_count(*args, message)) {
        return 1;
    }
    pthread_once(&zt::CONFIGURATION_ONCE, zt::setup_configuration);
    zt::prepare_function(initid, args);
    return 0;
}

long long zt_logger(UDF_INIT * /*initid*/, UDF_ARGS *args, char *is_null, char *error) {
    *is_null = 0;
    *error = 0;
    return zt::log_row(*args);
}

void zt_logger_deinit(UDF_INIT * /*initid*/) {}

my_bool zt_logger_reload_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    if (zt::refuse_reload_arguments(*args, message)) {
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

my_bool zt_logger_status_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    if (zt::refuse_status_arguments(*args, message)) {
        return 1;
    }
    pthread_once(&zt::CONFIGURATION_ONCE, zt::setup_configuration);
    zt::prepare_status(initid);
    return 0;
}

char *zt_logger_status(UDF_INIT *initid, UDF_ARGS * /*args*/, char * /*result*/,
                       unsigned long *length, char *is_null, char *error) {
    free(initid->ptr);
    initid->ptr = nullptr;
    *error = 0;
    zt::json_text text{};
    zt::status_of_table_in_use(&text);
    if (text.failed) {
        zt::release_json_text(&text);
        *is_null = 1;
        *length = 0;
        return nullptr;
    }
    initid->ptr = text.data;
    *is_null = 0;
    *length = text.length;
    return text.data;
}

void zt_logger_status_deinit(UDF_INIT *initid) {
    free(initid->ptr);
    initid->ptr = nullptr;
}
