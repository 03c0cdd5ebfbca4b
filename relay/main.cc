// SPDX-License-Identifier: MIT
// belquin: stands in for ntlm_auth in a RADIUS server, relays one login to
// the NTLM auth API, and reports how it went.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arguments.h"
#include "outcome.h"
#include "report.h"
#include "request_body.h"
#include "tls_library.h"
#include "transfer.h"

namespace {

bool api_settings_present(const arguments &args) {
    return args.api_host[0] != '\0' && strcmp(args.api_port, "0") != 0;
}

void explain_missing_api_settings() {
    fputs("Error: missing NTLM auth API host or port settings.\n", stderr);
    fputs("This could happen if you previously manually joined this server to Windows AD.\n",
          stderr);
    fputs(
        "If this is the case, you need to go to the admin UI, re-create the domain "
        "configuration.\n",
        stderr);
}

}  // namespace

int main(int argc, char **argv) {
    arguments args = default_arguments();
    argp_parse(&argp, argc, argv, 0, nullptr, &args);
    struct timeval start = monotonic_now();
    split_arguments split = split_at_first_long(argc, argv);

    if (!api_settings_present(args)) {
        explain_missing_api_settings();
        return exit_code_invalid_input;
    }
    cJSON *object = build_request_object(split, args.connector_id);
    char *body = object != nullptr ? cJSON_Print(object) : nullptr;
    if (body == nullptr) {
        fputs("Error: could not create JSON object. Exiting.", stderr);
        cJSON_Delete(object);
        return exit_code_general_error;
    }

    // The result line is built from the arguments as given, so -i still
    // logs the secrets; then they leave the process list before the
    // transfer, which may take the whole time bound.
    char *log_head = args.log != 0 ? result_line_head(split.count, split.vector, args) : nullptr;
    hide_secret_arguments(split, args);

    if (args.tls == 0) {
        start_tls_library_lean();
    }
    outcome result = relay_request(args, body);
    cJSON_free(body);
    cJSON_Delete(object);

    double elapsed_ms = howlong(start);
    if (args.log != 0) {
        log_result(log_head, result.request_status, elapsed_ms, args);
    }
    free(log_head);
    if (args.nostatsd == 0) {
        send_statsd(result.request_status, elapsed_ms, args);
    }
    return result.exit_status;
}
