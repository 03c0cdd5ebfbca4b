// SPDX-License-Identifier: MIT
// How one run ended: the exit status the RADIUS server sees, and the request
// status the reporters record.
#pragma once

#include <curl/curl.h>

namespace belquin {

// Exit statuses, by the names the relay's documentation gives them: lower
// case, unlike other constants.
inline constexpr int exit_code_no_error = 0;
inline constexpr int exit_code_general_error = 1;
inline constexpr int exit_code_network_error = 2;
inline constexpr int exit_code_auth_failed = 3;
inline constexpr int exit_code_api_error = 4;
inline constexpr int exit_code_invalid_input = 5;

// Request status recorded for the failures a collector counts as timeouts.
inline constexpr int REQUEST_STATUS_TIMEOUT = 15;

struct outcome {
    int request_status;  // 0, 15, a libcurl error code or an HTTP status
    int exit_status;
};

// The API answered: 200 is success, any other status is reported as itself.
outcome classify_response_code(long response_code);

// The transfer failed before an HTTP status was obtained.
outcome classify_transfer_error(CURLcode error);

// No transfer handle could be created, so nothing was sent.
outcome no_transfer_handle();

}  // namespace belquin
