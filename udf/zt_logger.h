// The SQL function zt_logger as the database server finds it: three entry
// points looked up by name, so they have C linkage and stay visible while
// everything else in the library is hidden.
#pragma once

#include "udf_abi.h"

#define ZT_UDF_EXPORT __attribute__((visibility("default")))

extern "C" {

// Refuses fewer than 3 or an even number of arguments; otherwise loads the
// destinations once per process and returns 0.
ZT_UDF_EXPORT my_bool zt_logger_init(UDF_INIT *initid, UDF_ARGS *args, char *message);

// Sends one event per matching destination. Always 0, never NULL or error.
ZT_UDF_EXPORT long long zt_logger(UDF_INIT *initid, UDF_ARGS *args, char *is_null, char *error);

// The statement keeps no state of its own.
ZT_UDF_EXPORT void zt_logger_deinit(UDF_INIT *initid);
}
