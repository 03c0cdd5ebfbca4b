// SPDX-License-Identifier: MIT
// The first load of the configuration, once per load of the library: the
// first zt_logger_init or zt_logger_status_init of the server runs it.
#pragma once

#include <pthread.h>

namespace zt {

// The once-flag of the first load; zt_logger_init runs setup_configuration
// under it.
extern pthread_once_t CONFIGURATION_ONCE;  // a once-flag: UPPER_CASE as a constant

// The first load: reads CONFIGURATION_PATH as the table's first contents,
// unless a reload has already made them.
void setup_configuration();

}  // namespace zt
