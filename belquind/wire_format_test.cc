// SPDX-License-Identifier: MIT
#include "wire_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "interface_probe.h"

namespace belquind {

namespace {

void put_field(uint8_t *record, size_t offset, uint32_t value) {
    memcpy(record + offset, &value, sizeof value);
}

struct request_fixture {
    uint8_t record[MAX_RECORD] = {};
    request_fixture() {
        put_field(record, REQUEST_LENGTH, 2136);
        put_field(record, REQUEST_COMMAND, 14);
    }
};

TEST(wire_layout, versions_differ_in_the_commands_after_the_dropped_one) {
    const wire_layout *v32 = layout_for_version(32);
    const wire_layout *v33 = layout_for_version(33);
    ASSERT_NE(v32, nullptr);
    ASSERT_NE(v33, nullptr);
    EXPECT_EQ(layout_for_version(31), nullptr);
    EXPECT_EQ(layout_for_version(34), nullptr);
    EXPECT_EQ(command_of(*v32, 43), command::netbios_name);
    EXPECT_EQ(command_of(*v32, 44), command::priv_pipe_dir);
    EXPECT_EQ(command_of(*v33, 42), command::netbios_name);
    EXPECT_EQ(command_of(*v33, 43), command::priv_pipe_dir);
    EXPECT_EQ(command_of(*v33, 44), command::other);
    for (const wire_layout *layout : {v32, v33}) {
        EXPECT_EQ(command_of(*layout, 0), command::interface_version);
        EXPECT_EQ(command_of(*layout, 14), command::pam_auth_crap);
        EXPECT_EQ(command_of(*layout, 13), command::other);  // plaintext PAM_AUTH
    }
}

// The host's libwbclient, probed as belquind probes it at start, speaks a
// version belquind knows, with requests of that layout's size.
TEST(wire_layout, matches_the_host_libwbclient) {
    probe_result probed{};
    std::string error;
    ASSERT_TRUE(probe_libwbclient("/tmp", &probed, &error)) << error;
    const wire_layout *layout = layout_for_version(probed.interface_version);
    ASSERT_NE(layout, nullptr) << probed.interface_version;
    EXPECT_EQ(probed.request_size, layout->request_size);
}

TEST(read_request_header, refuses_other_lengths_and_too_much_extra) {
    const wire_layout &layout = *layout_for_version(32);
    request_fixture fixture;
    request_header header{};
    EXPECT_TRUE(read_request_header(fixture.record, layout, &header));
    EXPECT_EQ(header.command_code, 14u);
    put_field(fixture.record, REQUEST_EXTRA_LENGTH, MAX_REQUEST_EXTRA + 1);
    EXPECT_FALSE(read_request_header(fixture.record, layout, &header));
    put_field(fixture.record, REQUEST_EXTRA_LENGTH, 0);
    for (uint32_t length : {0u, 2128u, 2135u, 2137u, 0xffffffffu}) {
        put_field(fixture.record, REQUEST_LENGTH, length);
        EXPECT_FALSE(read_request_header(fixture.record, layout, &header)) << length;
    }
}

TEST(read_crap_login, cuts_unterminated_names_and_bounds_the_response) {
    request_fixture fixture;
    memset(fixture.record + REQUEST_CRAP_USER, 'u', TEXT_FIELD);  // no zero byte
    memcpy(fixture.record + REQUEST_CRAP_DOMAIN, "CORP", 5);
    put_field(fixture.record, REQUEST_CRAP_NT_RESPONSE_LENGTH, 24);
    request_header header{14, FLAG_USER_SESSION_KEY, 0};
    crap_login login{};
    ASSERT_TRUE(read_crap_login(fixture.record, header, &login));
    EXPECT_EQ(std::string(login.user), std::string(TEXT_FIELD - 1, 'u'));
    EXPECT_STREQ(login.domain, "CORP");
    EXPECT_EQ(login.nt_response_length, 24u);
    EXPECT_TRUE(login.wants_session_key);
    EXPECT_FALSE(login.membership_required);

    put_field(fixture.record, REQUEST_CRAP_NT_RESPONSE_LENGTH, NT_RESPONSE_FIELD + 1);
    EXPECT_FALSE(read_crap_login(fixture.record, header, &login));
    header.flags |= FLAG_BIG_NTLMV2_BLOB;
    ASSERT_TRUE(read_crap_login(fixture.record, header, &login));
    EXPECT_TRUE(login.response_in_extra);
    EXPECT_EQ(login.nt_response_length, 0u);

    fixture.record[REQUEST_CRAP_MEMBERSHIP_SID] = 'S';
    ASSERT_TRUE(read_crap_login(fixture.record, header, &login));
    EXPECT_TRUE(login.membership_required);
}

TEST(response_record, counts_extra_data_and_refuses_what_does_not_fit) {
    response_record response{};
    start_response(&response, *layout_for_version(32), RESULT_OK);
    EXPECT_EQ(get_u32(response.bytes, RESPONSE_LENGTH), 4008u);
    const uint8_t path[] = "/run/samba/winbindd_privileged";
    ASSERT_TRUE(add_extra(&response, path, sizeof path));
    EXPECT_EQ(get_u32(response.bytes, RESPONSE_LENGTH), 4008u + sizeof path);
    static const uint8_t TOO_MUCH[MAX_RESPONSE] = {};
    EXPECT_FALSE(add_extra(&response, TOO_MUCH, sizeof TOO_MUCH));
    EXPECT_EQ(response.size, 4008u + sizeof path);
    put_text(&response, RESPONSE_NAME, std::string(300, 'n').c_str());
    EXPECT_EQ(response.bytes[RESPONSE_NAME + TEXT_FIELD - 1], 0);
}

}  // namespace

}  // namespace belquind
