// SPDX-License-Identifier: MIT
// belquin: stands in for ntlm_auth in a RADIUS server, relays one login to
// the NTLM auth API, and reports how it went.
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>

#include "api_address.h"
#include "arguments.h"
#include "environment.h"
#include "outcome.h"
#include "report.h"
#include "request_body.h"
#include "secret_arguments.h"
#include "stack_wipe.h"
#include "tls_library.h"
#include "transfer.h"
#include "wiping_hooks.h"

// The C runtime looks for main in the global namespace; it reads as the
// stages of a run, each from namespace belquin.
int main(int argc, char **argv) {
    using namespace belquin;
    // The run holds a login's secrets: no core file, and no ptrace or
    // /proc/PID/mem (environ, maps) for other processes of the same user.
    prctl(PR_SET_DUMPABLE, 0);
    // Before any library reads a variable: none of them may make the run
    // write secrets, load code or read the command line otherwise.
    keep_only_honoured_environment();
    // Before any library starts: the process list shows the argument
    // vector to every local user for as long as the run lasts.
    secret_copies secrets{};
    if (!take_secrets_out_of_argument_vector(argc, argv, &secrets)) {
        fputs("Error: could not copy the arguments. Exiting.", stderr);
        return exit_code_general_error;
    }
    wipe_what_tls_library_frees();
    wipe_what_cjson_frees();

    arguments args = default_arguments();
    // Qualified: argp alone would name argp.h's struct as well.
    argp_parse(&belquin::argp, argc, argv, 0, nullptr, &args);
    struct timeval start = monotonic_now();
    split_arguments split = split_at_first_long(argc, argv);

    // Missing or malformed, the API's address ends the run before anything
    // is sent or reported.
    api_address_verdict address = check_api_address(args.api_host, args.api_port);
    if (address != api_address_usable) {
        explain_api_address(address);
        wipe_secret_copies(&secrets);
        return exit_code_invalid_input;
    }
    cJSON *object = build_request_object(split, args.connector_id);
    char *body = object != nullptr ? cJSON_Print(object) : nullptr;
    if (body == nullptr) {
        fputs("Error: could not create JSON object. Exiting.", stderr);
        cJSON_Delete(object);
        wipe_secret_copies(&secrets);
        return exit_code_general_error;
    }
    // Built before the transfer, which may take the whole time bound; with
    // -i it holds the secrets.
    char *log_head = args.log != 0 ? result_line_head(split.count, split.vector, args) : nullptr;

    if (args.tls == 0) {
        start_tls_library_lean();
    }
    start_libcurl_wiping_what_it_frees();
    // A statsd host given by name is looked up while the API answers.
    statsd_lookup *statsd_name = args.nostatsd == 0 ? start_statsd_lookup(args) : nullptr;
    outcome result = relay_request(args, body);
    // The RADIUS server has its answer before the reports start, whatever
    // they meet.
    fflush(stdout);
    // Both go through cJSON's wiping free.
    cJSON_free(body);
    cJSON_Delete(object);

    double elapsed_ms = howlong(start);
    struct timespec deadline = report_deadline();
    if (args.log != 0) {
        log_result(log_head, result.request_status, elapsed_ms, args);
    }
    wipe_and_free_text(log_head);
    if (args.nostatsd == 0) {
        send_statsd(result.request_status, elapsed_ms, args, statsd_name, deadline);
    }
    // Last: the settings may borrow their texts from the copies.
    wipe_secret_copies(&secrets);
    wipe_stack_of_finished_calls();
    return result.exit_status;
}
