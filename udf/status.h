// SPDX-License-Identifier: MIT
// zt_logger_status(): what the table in use is and what became of its
// events, as one JSON text that monitoring reads:
//
//   {"loaded_at": "2025-01-05T12:34:56Z", "load_error": null,
//    "lines": [{"line": 2, "host": "db1.example", "port": 514,
//               "address": "192.0.2.10", "state": "ready", "error": null,
//               "tries": 1, "namespaces": ["radius", "dhcp"],
//               "sent": 1200, "dropped": 3, "failed": 0}, ...],
//    "dropped": [{"line": 5, "reason": "port is outside 1-65535"}, ...]}
//
// The members and their texts are part of the interface (zt_udf(5)).
#pragma once

#include "destination_table.h"
#include "json_text.h"

namespace zt {

// Writes the status of `table` (null: no table loaded) into `text`.
void format_status(const destination_table *table, json_text *text);

// The status of the table in use, which stays pinned while it is read.
// `text` is failed when memory ran out.
void status_of_table_in_use(json_text *text);

}  // namespace zt
