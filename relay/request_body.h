// SPDX-License-Identifier: MIT
// The JSON object posted to the NTLM auth API, made from the ntlm_auth-style
// pass-through arguments.
#pragma once

#include <cjson/cJSON.h>

#include "arguments.h"

namespace belquin {

// Builds the request object from the pass-through arguments (elements 1 to
// count - 1 of the split) and the connector id. Returns nullptr when the
// object, or any of its members, cannot be created. The caller owns the
// object.
cJSON *build_request_object(const split_arguments &split, const char *connector_id);

}  // namespace belquin
