// SPDX-License-Identifier: MIT
// The records the database server hands to a user-defined function.
//
// They come from MariaDB's server development headers: the connector's
// client header declares an older, shorter UDF_ARGS, and a library built
// against it would read the server's records with the wrong offsets.
#pragma once

#include <cstddef>

#include <mysql.h>

// mysql_com.h from the server headers carries the attribute fields and the
// extension pointers; the client header's records end earlier.
static_assert(offsetof(UDF_ARGS, extension) > offsetof(UDF_ARGS, attribute_lengths),
              "UDF_ARGS must come from the server headers (-I.../mariadb/server)");
static_assert(offsetof(UDF_INIT, extension) > offsetof(UDF_INIT, const_item),
              "UDF_INIT must come from the server headers (-I.../mariadb/server)");
