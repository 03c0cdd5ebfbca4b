// SPDX-License-Identifier: MIT
#include "mschap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ntlm_api {

namespace {

// N is given by the caller and must match the text, which needs 2 * N digits. A mismatch is
// recorded as a failure, but the test continues with the zeroed array.
template <size_t N>
std::array<uint8_t, N> from_hex(const char *hex) {
    std::array<uint8_t, N> bytes{};
    EXPECT_TRUE(hex_decode(hex, bytes.data(), bytes.size())) << hex;
    return bytes;
}

// Comparing as hex makes a failed check print digits that can be held against the constants below.
template <size_t N>
std::string to_hex(const std::array<uint8_t, N> &bytes) {
    return hex_encode(bytes.data(), bytes.size());
}

// The worked example of RFC 2759 section 9.2.
constexpr char RFC_USER[] = "User";
constexpr char RFC_PASSWORD[] = "clientPass";
constexpr char RFC_AUTHENTICATOR_CHALLENGE[] = "5B5D7C7D7B3F2F3E3C2C602132262628";
constexpr char RFC_PEER_CHALLENGE[] = "21402324255E262A28295F2B3A337C7E";
// The result of one step and the input of the next. The tests feed each step from these constants
// where they can, so a fault in one step does not spread to the tests of the others.
constexpr char RFC_CHALLENGE_HASH[] = "D02E4386BCE91226";
constexpr char RFC_NT_HASH[] = "44EBBA8D5312B8D611474411F56989AE";
constexpr char RFC_NT_RESPONSE[] = "82309ECD8D708B5EA08FAA3981CD83544233114A3D85D6DF";
constexpr char RFC_NT_KEY[] = "41C00C584BD2D91C4017A2A12FA59F3F";
// Includes the "S=" that generate_authenticator_response puts in front of its 40 digits.
constexpr char RFC_AUTHENTICATOR_RESPONSE[] = "S=407A5589115FD0D6209F510FE9C04566932CDA56";

TEST(mschap_rfc2759, challenge_hash_of_both_challenges_and_user_name) {
    // Both challenges have the same type, so swapping them would compile; only the expected hash
    // shows that the peer's goes first.
    challenge8 hash = challenge_hash(from_hex<16>(RFC_PEER_CHALLENGE),
                                     from_hex<16>(RFC_AUTHENTICATOR_CHALLENGE), RFC_USER);
    EXPECT_EQ(to_hex(hash), RFC_CHALLENGE_HASH);
}

TEST(mschap_rfc2759, nt_response_and_nt_key_from_password) {
    nt_hash hash{};
    // Stops the test on failure, because the checks below would only compare results of a zero
    // hash.
    ASSERT_TRUE(nt_password_hash(RFC_PASSWORD, &hash));
    EXPECT_EQ(to_hex(hash), RFC_NT_HASH);
    EXPECT_EQ(to_hex(challenge_response(from_hex<8>(RFC_CHALLENGE_HASH), hash)), RFC_NT_RESPONSE);
    // Takes the NT hash and not the response, so the key is the same for every challenge with this
    // password.
    EXPECT_EQ(to_hex(nt_key(hash)), RFC_NT_KEY);
}

// Starts from the NT hash; the second MD4 over it happens inside the function.
TEST(mschap_rfc2759, authenticator_response) {
    EXPECT_EQ(
        generate_authenticator_response(from_hex<16>(RFC_NT_HASH), from_hex<24>(RFC_NT_RESPONSE),
                                        from_hex<8>(RFC_CHALLENGE_HASH)),
        RFC_AUTHENTICATOR_RESPONSE);
}

// Guards the ignored result of des_set_key: treating a weak key as an error would leave the
// response without these bytes.
TEST(mschap_des, weak_keys_still_encrypt) {
    // An all-zero hash gives three weak DES keys; DES of a zero block under
    // the zero key is the classic 8CA64DE9C1B123A7.
    nt_response response = challenge_response({}, {});
    // The same eight bytes three times, since all three keys and the encrypted block are the same.
    EXPECT_EQ(to_hex(response), "8CA64DE9C1B123A78CA64DE9C1B123A78CA64DE9C1B123A7");
}

// The empty password belongs here because it must hash like any other and not count as a failure.
TEST(mschap_nt_hash, known_passwords) {
    struct {
        const char *password;
        const char *hash;
    } const cases[] = {
        {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"password", "88710D362516B0F75D6E48043025A8D9"},
    };
    for (const auto &c : cases) {
        nt_hash hash{};
        ASSERT_TRUE(nt_password_hash(c.password, &hash));
        // The quotes keep the empty password visible in a failure message.
        EXPECT_EQ(to_hex(hash), c.hash) << '"' << c.password << '"';
    }
}

// The rows cover each sequence length. The expected digits are in memory order, low byte first,
// which is why "A" is 4100 and not 0041.
TEST(mschap_utf16, encodes_well_formed_utf8) {
    struct {
        const char *utf8;
        const char *utf16le_hex;
    } const cases[] = {
        {"A", "4100"},
        {"\xC3\xA9", "E900"},              // U+00E9, two bytes
        {"\xE2\x82\xAC", "AC20"},          // U+20AC, three bytes
        {"\xEF\xBF\xBD", "FDFF"},          // U+FFFD, top of the BMP
        {"\xF0\x9F\x98\x80", "3DD800DE"},  // U+1F600, a surrogate pair
        {"a\xC3\xA9z", "6100E9007A00"},
    };
    for (const auto &c : cases) {
        std::string unicode;
        ASSERT_TRUE(utf8_to_utf16le(c.utf8, &unicode)) << c.utf16le_hex;
        // The output contains zero bytes, as in 41 00, so its length has to come from size() and
        // not from a C string function.
        EXPECT_EQ(hex_encode(reinterpret_cast<const uint8_t *>(unicode.data()), unicode.size()),
                  c.utf16le_hex);
    }
}

// The rows reach different refusals in next_code_point. C0 AF decodes to 0x2F, below the 0x80 that
// two bytes require; ED A0 80 gives 0xD800; F4 90 80 80 gives 0x110000. The row starting with "ok"
// shows that good text in front does not save a bad end.
TEST(mschap_utf16, rejects_malformed_utf8) {
    const char *const cases[] = {
        "\x80",              // continuation byte without a lead
        "\xC3",              // sequence cut short
        "ok\xE2\x82",        // cut short at the end of the text
        "\xC3\x28",          // lead byte followed by a non-continuation
        "\xC0\xAF",          // overlong '/'
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
    };
    for (const char *text : cases) {
        std::string unicode;
        // Printed as hex because these bytes are not valid text for a log.
        EXPECT_FALSE(utf8_to_utf16le(text, &unicode))
            << hex_encode(reinterpret_cast<const uint8_t *>(text), strlen(text));
        nt_hash hash{};
        // The hash function has to pass the refusal on and must not hash the part converted so
        // far.
        EXPECT_FALSE(nt_password_hash(text, &hash));
    }
}

// The array holds two bytes, so exactly four digits are right. Three and six fail by length,
// before anything is written.
TEST(mschap_hex, decodes_either_case_and_only_the_exact_length) {
    std::array<uint8_t, 2> bytes{};
    EXPECT_TRUE(hex_decode("aBcD", bytes.data(), bytes.size()));
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xCD);
    EXPECT_FALSE(hex_decode("ABC", bytes.data(), bytes.size()));
    EXPECT_FALSE(hex_decode("ABCDEF", bytes.data(), bytes.size()));
    // This text and the next have the right length, so the digit check must refuse them: the blank
    // here, the x of the prefix there.
    EXPECT_FALSE(hex_decode("AB G", bytes.data(), bytes.size()));
    EXPECT_FALSE(hex_decode("0x12", bytes.data(), bytes.size()));
}

}  // namespace

}  // namespace ntlm_api
