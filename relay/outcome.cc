// SPDX-License-Identifier: MIT
#include "outcome.h"

namespace belquin {

outcome classify_response_code(long response_code) {
    if (response_code == 200) {
        return {0, exit_code_no_error};
    }
    outcome result{static_cast<int>(response_code), exit_code_general_error};
    if (response_code >= 400 && response_code <= 499) {
        result.exit_status = exit_code_auth_failed;
    } else if (response_code >= 500 && response_code <= 599) {
        result.exit_status = exit_code_api_error;
    }
    return result;
}

outcome classify_transfer_error(CURLcode error) {
    // An API that cannot be found, reached or heard from in time is one kind
    // of trouble for whoever watches the counters.
    bool unreachable = error == CURLE_OPERATION_TIMEDOUT || error == CURLE_COULDNT_RESOLVE_HOST ||
                       error == CURLE_COULDNT_CONNECT;
    return {unreachable ? REQUEST_STATUS_TIMEOUT : static_cast<int>(error),
            exit_code_network_error};
}

outcome no_transfer_handle() {
    // Reported as libcurl's own "failed init" so that the run is not counted
    // as a success.
    return {static_cast<int>(CURLE_FAILED_INIT), exit_code_general_error};
}

}  // namespace belquin
