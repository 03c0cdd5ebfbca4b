// SPDX-License-Identifier: MIT
// One event sent the way the SQL function sends it: the arguments go into a
// UDF_ARGS record like the server's, the init's argument check runs, and the
// walk of a row over the table formats and sends a datagram to every
// destination whose namespace matches.
#pragma once

#include <cstdio>

#include "destination_table.h"

namespace zt_check {

struct send_summary {
    bool refused;  // the argument count the SQL function refuses
    int sent;      // datagrams that went out
    int failed;    // datagrams whose send failed
    int waiting;   // matching records whose collector's host has not resolved
};

// `texts` are zt_logger's arguments: namespace, then keys and values. Writes
// every datagram (or the server's refusal message) on `out`, and every
// matching record that sends nothing because its collector waits.
void send_event(FILE *out, const zt::destination_table &table, int count, char *const *texts,
                send_summary *summary);

}  // namespace zt_check
