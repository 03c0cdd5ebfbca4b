// SPDX-License-Identifier: MIT
// The SQL functions zt_logger, zt_logger_reload and zt_logger_status as the
// database server finds them: three entry points each, looked up by name, so they are
// global, have C linkage and stay visible while everything else in the
// library is hidden; and the checks of their arguments.
#pragma once

#include "udf_abi.h"

#define ZT_UDF_EXPORT __attribute__((visibility("default")))

namespace zt {

// zt_logger's init checks: at least 3 arguments and an odd count. On
// refusal writes the server's message (MYSQL_ERRMSG_SIZE bytes) and returns
// true.
bool refuse_argument_count(const UDF_ARGS &args, char *message);

// Asks the server for every argument as text and tells it the function is
// neither nullable nor constant: a folded call would drop events.
void prepare_function(UDF_INIT *initid, UDF_ARGS *args);

// zt_logger_reload takes no argument. On refusal writes the server's message
// and returns true.
bool refuse_reload_arguments(const UDF_ARGS &args, char *message);

// The reload's result is never NULL and never constant: every call reads
// the file again.
void prepare_reload(UDF_INIT *initid);

// zt_logger_status takes no argument. On refusal writes the server's message
// and returns true.
bool refuse_status_arguments(const UDF_ARGS &args, char *message);

// The status is a long text, NULL only when memory runs out, and never
// constant.
void prepare_status(UDF_INIT *initid);

}  // namespace zt

extern "C" {

// Refuses fewer than 3 or an even number of arguments; otherwise loads the
// destinations once per process and returns 0.
ZT_UDF_EXPORT my_bool zt_logger_init(UDF_INIT *initid, UDF_ARGS *args, char *message);

// Sends one event per matching destination. Always 0, never NULL or error.
ZT_UDF_EXPORT long long zt_logger(UDF_INIT *initid, UDF_ARGS *args, char *is_null, char *error);

// The statement keeps no state of its own.
ZT_UDF_EXPORT void zt_logger_deinit(UDF_INIT *initid);

// Refuses any argument.
ZT_UDF_EXPORT my_bool zt_logger_reload_init(UDF_INIT *initid, UDF_ARGS *args, char *message);

// Reads the configuration file again and makes it the destinations of later
// rows. Returns the number of destination records now in use, or a
// negative number when the destinations in use stay (reload_destinations).
ZT_UDF_EXPORT long long zt_logger_reload(UDF_INIT *initid, UDF_ARGS *args, char *is_null,
                                         char *error);

ZT_UDF_EXPORT void zt_logger_reload_deinit(UDF_INIT *initid);

// Refuses any argument; otherwise loads the destinations once per process,
// as zt_logger_init does, so that the status tells of the table the rows use.
ZT_UDF_EXPORT my_bool zt_logger_status_init(UDF_INIT *initid, UDF_ARGS *args, char *message);

// The status of the table in use as JSON (status.h), in a buffer the
// statement keeps until its next call or its end.
ZT_UDF_EXPORT char *zt_logger_status(UDF_INIT *initid, UDF_ARGS *args, char *result,
                                     unsigned long *length, char *is_null, char *error);

// Frees the statement's buffer.
ZT_UDF_EXPORT void zt_logger_status_deinit(UDF_INIT *initid);
}
