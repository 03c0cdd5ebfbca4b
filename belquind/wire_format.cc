// SPDX-License-Identifier: MIT
#include "wire_format.h"

#include <cstring>

namespace belquind {

namespace {

// Both records, x86-64: the request 2136 bytes (the login fields start at
// 320, behind the 64-bit trace id), the response 4008.
constexpr size_t REQUEST_SIZE = 2136;
constexpr size_t RESPONSE_SIZE = 4008;

const wire_layout LAYOUTS[] = {
    {32, REQUEST_SIZE, RESPONSE_SIZE, 43, 44},
    {33, REQUEST_SIZE, RESPONSE_SIZE, 42, 43},
};

// Numbers that every supported version shares.
constexpr uint32_t CODE_INTERFACE_VERSION = 0;
constexpr uint32_t CODE_PAM_AUTH_CRAP = 14;
constexpr uint32_t CODE_PING = 32;
constexpr uint32_t CODE_INFO = 33;
constexpr uint32_t CODE_DOMAIN_NAME = 34;

// A copy of a fixed text field that ends at its first zero byte or at the
// field's end, whichever comes first.
void copy_text_field(const uint8_t *field, char *out) {
    size_t length = strnlen(reinterpret_cast<const char *>(field), TEXT_FIELD - 1);
    memcpy(out, field, length);
    out[length] = '\0';
}

}  // namespace

const wire_layout *layout_for_version(uint32_t interface_version) {
    for (const wire_layout &layout : LAYOUTS) {
        if (layout.interface_version == interface_version) {
            return &layout;
        }
    }
    return nullptr;
}

const char *supported_versions_text() {
    return "32 and 33";
}

command command_of(const wire_layout &layout, uint32_t code) {
    switch (code) {
        case CODE_INTERFACE_VERSION:
            return command::interface_version;
        case CODE_PAM_AUTH_CRAP:
            return command::pam_auth_crap;
        case CODE_PING:
            return command::ping;
        case CODE_INFO:
            return command::info;
        case CODE_DOMAIN_NAME:
            return command::domain_name;
        default:
            break;
    }
    if (code == layout.command_netbios_name) {
        return command::netbios_name;
    }
    if (code == layout.command_priv_pipe_dir) {
        return command::priv_pipe_dir;
    }
    return command::other;
}

uint32_t get_u32(const uint8_t *record, size_t offset) {
    uint32_t value = 0;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

bool read_request_header(const uint8_t *record, const wire_layout &layout, request_header *out) {
    if (get_u32(record, REQUEST_LENGTH) != layout.request_size) {
        return false;
    }
    out->command_code = get_u32(record, REQUEST_COMMAND);
    out->flags = get_u32(record, REQUEST_FLAGS);
    out->extra_length = get_u32(record, REQUEST_EXTRA_LENGTH);
    return out->extra_length <= MAX_REQUEST_EXTRA;
}

bool read_crap_login(const uint8_t *record, const request_header &header, crap_login *out) {
    uint32_t length = get_u32(record, REQUEST_CRAP_NT_RESPONSE_LENGTH);
    out->response_in_extra = (header.flags & FLAG_BIG_NTLMV2_BLOB) != 0;
    if (length > NT_RESPONSE_FIELD && !out->response_in_extra) {
        return false;
    }
    copy_text_field(record + REQUEST_CRAP_USER, out->user);
    copy_text_field(record + REQUEST_CRAP_DOMAIN, out->domain);
    memcpy(out->challenge, record + REQUEST_CRAP_CHALLENGE, CHALLENGE_BYTES);
    out->nt_response_length = out->response_in_extra ? 0 : length;
    memcpy(out->nt_response, record + REQUEST_CRAP_NT_RESPONSE, out->nt_response_length);
    out->wants_session_key = (header.flags & FLAG_USER_SESSION_KEY) != 0;
    out->membership_required = record[REQUEST_CRAP_MEMBERSHIP_SID] != 0;
    return true;
}

void start_response(response_record *response, const wire_layout &layout, uint32_t result) {
    memset(response->bytes, 0, layout.response_size);
    response->size = layout.response_size;
    put_u32(response, RESPONSE_LENGTH, static_cast<uint32_t>(layout.response_size));
    put_u32(response, RESPONSE_RESULT, result);
}

void put_u32(response_record *response, size_t offset, uint32_t value) {
    memcpy(response->bytes + offset, &value, sizeof value);
}

void put_u16(response_record *response, size_t offset, uint16_t value) {
    memcpy(response->bytes + offset, &value, sizeof value);
}

void put_u8(response_record *response, size_t offset, uint8_t value) {
    response->bytes[offset] = value;
}

void put_bytes(response_record *response, size_t offset, const uint8_t *bytes, size_t size) {
    memcpy(response->bytes + offset, bytes, size);
}

void put_text(response_record *response, size_t offset, const char *text) {
    size_t length = strnlen(text, TEXT_FIELD - 1);
    memcpy(response->bytes + offset, text, length);
    response->bytes[offset + length] = 0;
}

bool add_extra(response_record *response, const uint8_t *bytes, size_t size) {
    if (size > sizeof response->bytes - response->size) {
        return false;
    }
    memcpy(response->bytes + response->size, bytes, size);
    response->size += size;
    put_u32(response, RESPONSE_LENGTH, static_cast<uint32_t>(response->size));
    return true;
}

}  // namespace belquind
