// SPDX-License-Identifier: MIT
#include "first_load.h"

#include "configuration.h"
#include "table_loads.h"

namespace zt {

// Gives pthread_once a routine without parameters, with the first load bound to
// CONFIGURATION_PATH.
pthread_once_t CONFIGURATION_ONCE = PTHREAD_ONCE_INIT;

void setup_configuration() {
    load_destinations_once(CONFIGURATION_PATH);
}

}  // namespace zt
