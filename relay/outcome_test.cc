// SPDX-License-Identifier: MIT
#include "outcome.h"

#include <gtest/gtest.h>

namespace belquin {

namespace {

// One HTTP status and the two fields of the outcome expected for it.
struct response_case {
    long response_code;
    int request_status;
    int exit_status;
};

class response_code : public testing::TestWithParam<response_case> {};

TEST_P(response_code, classifies) {
    outcome result = classify_response_code(GetParam().response_code);
    EXPECT_EQ(GetParam().request_status, result.request_status);
    EXPECT_EQ(GetParam().exit_status, result.exit_status);
}

// The rows sit on both sides of each range's edge: 399 and 400, 499 and 500, 599 and 600. Only 200
// turns into request status 0; 204 keeps its number and exits with the general error, though HTTP
// counts it as a success.
INSTANTIATE_TEST_SUITE_P(statuses, response_code,
                         testing::Values(response_case{200, 0, exit_code_no_error},
                                         response_case{204, 204, exit_code_general_error},
                                         response_case{302, 302, exit_code_general_error},
                                         response_case{399, 399, exit_code_general_error},
                                         response_case{400, 400, exit_code_auth_failed},
                                         response_case{401, 401, exit_code_auth_failed},
                                         response_case{499, 499, exit_code_auth_failed},
                                         response_case{500, 500, exit_code_api_error},
                                         response_case{599, 599, exit_code_api_error},
                                         response_case{600, 600, exit_code_general_error}));

// Holds no exit status, because each transfer error is expected to give exit_code_network_error.
struct transfer_error_case {
    CURLcode error;
    int request_status;
};

class transfer_error : public testing::TestWithParam<transfer_error_case> {};

TEST_P(transfer_error, is_a_network_error) {
    outcome result = classify_transfer_error(GetParam().error);
    EXPECT_EQ(GetParam().request_status, result.request_status);
    EXPECT_EQ(exit_code_network_error, result.exit_status);
}

// The first three errors share status 15, which statsd_counter_text counts as a timeout. The
// others keep libcurl's own number, so a proxy name that cannot be resolved stays 5 and counts as
// a failure.
INSTANTIATE_TEST_SUITE_P(errors, transfer_error,
                         testing::Values(transfer_error_case{CURLE_OPERATION_TIMEDOUT, 15},
                                         transfer_error_case{CURLE_COULDNT_RESOLVE_HOST, 15},
                                         transfer_error_case{CURLE_COULDNT_CONNECT, 15},
                                         transfer_error_case{CURLE_WRITE_ERROR, 23},
                                         transfer_error_case{CURLE_UNSUPPORTED_PROTOCOL, 1},
                                         transfer_error_case{CURLE_WEIRD_SERVER_REPLY, 8},
                                         transfer_error_case{CURLE_COULDNT_RESOLVE_PROXY, 5}));

// The request status must be above 0, or statsd_counter_text would return nullptr and no failure
// would be counted. The exit status is the general error, not the network one, since nothing was
// sent.
TEST(outcome, missing_transfer_handle_is_not_a_success) {
    outcome result = no_transfer_handle();
    EXPECT_EQ(CURLE_FAILED_INIT, result.request_status);
    EXPECT_EQ(exit_code_general_error, result.exit_status);
}

}  // namespace

}  // namespace belquin
