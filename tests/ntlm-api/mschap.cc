// SPDX-License-Identifier: MIT
#include "mschap.h"

#include <nettle/des.h>
#include <nettle/md4.h>
#include <nettle/sha1.h>

namespace ntlm_api {

namespace {

// Decodes one UTF-8 sequence at text[*pos], advancing *pos past it.
bool next_code_point(std::string_view text, size_t *pos, uint32_t *code_point) {
    // The caller guarantees *pos < text.size(). The cast matters where char is signed: 0xC3 would
    // be negative and pass for ASCII in the test below.
    auto lead = static_cast<uint8_t>(text[*pos]);
    size_t extra = 0;
    uint32_t value = 0;
    // The lowest code point that needs a sequence of this length; anything below it was encoded
    // with too many bytes.
    uint32_t smallest = 0;
    if (lead < 0x80) {
        *code_point = lead;
        *pos += 1;
        return true;
    }
    // The top bits of the lead byte give the length and the rest is payload: 0xC3 & 0xE0 is 0xC0,
    // so one more byte follows and the value starts as 3.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        // Reached by a continuation byte in lead position (0x80 to 0xBF) and by 0xF8 to 0xFF.
        return false;
    }
    // The remaining size includes the lead byte, so it must exceed extra. In "ok\xE2\x82" the lead
    // is at 2 of 4 bytes: 2 remain, 2 more are needed, and the text is refused before reading past
    // its end.
    if (text.size() - *pos <= extra) {
        return false;
    }
    for (size_t i = 1; i <= extra; i++) {
        auto next = static_cast<uint8_t>(text[*pos + i]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits. E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms and encoded surrogates would give one password two
    // spellings, or a UTF-16 text that no Windows client can produce.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    *code_point = value;
    *pos += extra + 1;
    return true;
}

// Low byte first, so 0x20AC is stored as AC 20. The unit must fit in 16 bits, since higher bits
// are dropped.
void append_utf16le_unit(std::string *out, uint32_t unit) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// Spreads 56 key bits over 8 bytes, leaving the low bit of each for parity.
void expand_des_key(const uint8_t *key7, uint8_t key8[8]) {
    // Each output byte holds seven key bits at the top, taken across input byte borders; the casts
    // drop what is shifted out. The low bits still hold stray key bits at this point, but these
    // are not lost: they appear again at the top of the next byte.
    key8[0] = key7[0];
    key8[1] = static_cast<uint8_t>((key7[0] << 7) | (key7[1] >> 1));
    key8[2] = static_cast<uint8_t>((key7[1] << 6) | (key7[2] >> 2));
    key8[3] = static_cast<uint8_t>((key7[2] << 5) | (key7[3] >> 3));
    key8[4] = static_cast<uint8_t>((key7[3] << 4) | (key7[4] >> 4));
    key8[5] = static_cast<uint8_t>((key7[4] << 3) | (key7[5] >> 5));
    key8[6] = static_cast<uint8_t>((key7[5] << 2) | (key7[6] >> 6));
    key8[7] = static_cast<uint8_t>(key7[6] << 1);
    // Overwrites the low bit of each byte to make its parity odd. A key starting with FF 00 gives
    // FF 80 before this step and FE 80 after it.
    des_fix_parity(8, key8, key8);
}

// Reads 7 bytes at key7 and writes 8 at cipher. The challenge is exactly one DES block, so no
// chaining or padding is involved.
void des_encrypt_block(const uint8_t *key7, const challenge8 &clear, uint8_t *cipher) {
    uint8_t key8[8];
    expand_des_key(key7, key8);
    des_ctx ctx{};
    // The result flags weak keys, which MS-CHAP must accept: the third key
    // is mostly padding and is weak whenever the hash ends in two zero bytes.
    // nettle builds the key schedule either way.
    (void)des_set_key(&ctx, key8);
    des_encrypt(&ctx, DES_BLOCK_SIZE, cipher, clear.data());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Negative, and so outside the digit range 0 to 15, which lets hex_decode test both digits by
    // sign.
    return -1;
}

// The two constants of RFC 2759 8.7.
constexpr char MAGIC1[] = "Magic server to client signing constant";
// This text and the one above enter the hash byte for byte, 41 and 39 bytes long, so even a
// changed space would give a different authenticator response.
constexpr char MAGIC2[] = "Pad to make it do more than one iteration";

}  // namespace

bool utf8_to_utf16le(std::string_view utf8, std::string *out) {
    out->clear();
    size_t pos = 0;
    // Ends for any input, since each successful call moves pos by at least one byte and a failure
    // returns. An empty text gives an empty result and true.
    while (pos < utf8.size()) {
        uint32_t code_point = 0;
        if (!next_code_point(utf8, &pos, &code_point)) {
            return false;
        }
        if (code_point < 0x10000) {
            append_utf16le_unit(out, code_point);
        } else {
            // Leaves 20 bits, ten for each surrogate. U+1F600 has offset 0xF600, whose halves 0x3D
            // and 0x200 give D83D and DE00, stored as 3D D8 00 DE.
            uint32_t offset = code_point - 0x10000;
            append_utf16le_unit(out, 0xD800 | (offset >> 10));
            append_utf16le_unit(out, 0xDC00 | (offset & 0x3FF));
        }
    }
    return true;
}

// An empty password is valid and hashes zero bytes. For malformed text *out is left as it was.
bool nt_password_hash(std::string_view password_utf8, nt_hash *out) {
    std::string unicode;
    if (!utf8_to_utf16le(password_utf8, &unicode)) {
        return false;
    }
    md4_ctx ctx{};
    md4_init(&ctx);
    md4_update(&ctx, unicode.size(), reinterpret_cast<const uint8_t *>(unicode.data()));
    md4_digest(&ctx, out->size(), out->data());
    return true;
}

nt_response challenge_response(const challenge8 &challenge, const nt_hash &hash) {
    // 16 hash bytes and 5 zeros make 21, three DES keys of 7 bytes. The third key therefore has
    // only two bytes of the hash in it.
    uint8_t padded[21] = {};
    for (size_t i = 0; i < hash.size(); i++) {
        padded[i] = hash[i];
    }
    nt_response response{};
    for (size_t third = 0; third < 3; third++) {
        // Keys start at 0, 7 and 14, results at 0, 8 and 16. Each block encrypts the same
        // challenge, so equal key parts give equal output parts.
        des_encrypt_block(padded + 7 * third, challenge, response.data() + 8 * third);
    }
    return response;
}

// The name is hashed exactly as given, with no change of case and no domain removed, so both ends
// must use the same spelling.
challenge8 challenge_hash(const challenge16 &peer_challenge,
                          const challenge16 &authenticator_challenge, std::string_view username) {
    sha1_ctx ctx{};
    sha1_init(&ctx);
    sha1_update(&ctx, peer_challenge.size(), peer_challenge.data());
    sha1_update(&ctx, authenticator_challenge.size(), authenticator_challenge.data());
    sha1_update(&ctx, username.size(), reinterpret_cast<const uint8_t *>(username.data()));
    challenge8 result{};
    // nettle writes as many digest bytes as asked for, here the first 8 of 20.
    sha1_digest(&ctx, result.size(), result.data());
    return result;
}

nt_hash nt_key(const nt_hash &hash) {
    md4_ctx ctx{};
    md4_init(&ctx);
    md4_update(&ctx, hash.size(), hash.data());
    nt_hash result{};
    md4_digest(&ctx, result.size(), result.data());
    return result;
}

std::string generate_authenticator_response(const nt_hash &hash, const nt_response &response,
                                            const challenge8 &challenge) {
    nt_hash hash_hash = nt_key(hash);
    uint8_t digest[SHA1_DIGEST_SIZE];

    sha1_ctx ctx{};
    sha1_init(&ctx);
    sha1_update(&ctx, hash_hash.size(), hash_hash.data());
    sha1_update(&ctx, response.size(), response.data());
    // sizeof counts the terminating zero of the literal, which must stay out of the hash.
    sha1_update(&ctx, sizeof MAGIC1 - 1, reinterpret_cast<const uint8_t *>(MAGIC1));
    sha1_digest(&ctx, sizeof digest, digest);

    // The second hash reuses ctx and digest. The old digest has been read in by the time the last
    // call writes the new one over it.
    sha1_init(&ctx);
    sha1_update(&ctx, sizeof digest, digest);
    sha1_update(&ctx, challenge.size(), challenge.data());
    sha1_update(&ctx, sizeof MAGIC2 - 1, reinterpret_cast<const uint8_t *>(MAGIC2));
    sha1_digest(&ctx, sizeof digest, digest);

    return "S=" + hex_encode(digest, sizeof digest);
}

std::string hex_encode(const uint8_t *data, size_t size) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * size);
    for (size_t i = 0; i < size; i++) {
        hex.push_back(DIGITS[data[i] >> 4]);
        hex.push_back(DIGITS[data[i] & 0x0F]);
    }
    return hex;
}

bool hex_decode(std::string_view hex, uint8_t *out, size_t size) {
    // Checked first so that the loop cannot read past the text or write past out. It also rejects
    // an odd number of digits.
    if (hex.size() != 2 * size) {
        return false;
    }
    for (size_t i = 0; i < size; i++) {
        int high = hex_value(hex[2 * i]);
        int low = hex_value(hex[2 * i + 1]);
        // Bytes before the bad pair have already been written: "AB G" leaves 0xAB in out[0], so
        // out is not usable after false.
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return true;
}

}  // namespace ntlm_api
