// SPDX-License-Identifier: MIT
// Fuzzes what belquind makes of a request record from a client on its
// pipes: the header checks, the login's fields, the pass-through
// arguments built from them, and the answer to every command on the
// public pipe (where a login is refused without reaching the network).
// The input is the record's start; the rest of the record is zero.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client_session.h"
#include "login_relay.h"
#include "wire_format.h"

namespace {

// The check that no text belquind builds runs past its block.
size_t total_length(const belquind::pass_through &arguments) {
    size_t total = 0;
    for (int i = 0; i < arguments.count; ++i) {
        total += strlen(arguments.vector[i]);
    }
    return total;
}

}  // namespace

// libFuzzer's entry point, by the name it looks for.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const belquind::wire_layout *const LAYOUTS[] = {belquind::layout_for_version(32),
                                                           belquind::layout_for_version(33)};
    uint8_t record[belquind::MAX_RECORD] = {};
    const belquind::wire_layout &layout = *LAYOUTS[size > 0 ? data[0] & 1U : 0];
    memcpy(record, data, size < layout.request_size ? size : layout.request_size);

    belquind::request_header header{};
    if (belquind::read_request_header(record, layout, &header) &&
        belquind::command_of(layout, header.command_code) == belquind::command::pam_auth_crap) {
        belquind::crap_login login{};
        if (belquind::read_crap_login(record, header, &login)) {
            belquind::pass_through arguments{};
            belquind::make_pass_through(login, &arguments);
            if (total_length(arguments) >= sizeof arguments.texts) {
                __builtin_trap();
            }
        }
    }
    belquind::service_context context{&layout, belquind::default_settings(),
                                      "/run/samba/winbindd_privileged", "HOST"};
    belquind::response_record response{};
    belquind::login_channel channel{};
    if (belquind::answer_request(context, record, false, &channel, &response) &&
        (response.size < layout.response_size || response.size > sizeof response.bytes)) {
        __builtin_trap();
    }
    belquind::close_login_channel(&channel);
    return 0;
}
