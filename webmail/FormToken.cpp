/*
 * Makes and checks form tokens by keyed hashing alone; nothing is stored on the server, since
 * accepts recomputes what make would have given.
 */
#include "webmail/FormToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vandra {

std::string FormToken::forSlot(std::int64_t slot) const {
    // The user name and the slot, apart: no name can pose as another's slot.
    const std::string text = std::to_string(slot) + ":" + user_;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha256(), key_.tokenKey().data(), static_cast<int>(key_.tokenKey().size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // SHA-256 gives 32 bytes, or 64 digits; the loop stops at 32 digits, the first 16 bytes.
    for (unsigned i = 0; i < length && token.size() < kLength; ++i) {
        token += kHex[digest[i] >> 4];
        token += kHex[digest[i] & 15];
    }
    return token;
}

std::string FormToken::make(std::time_t now) const {
    return forSlot(static_cast<std::int64_t>(now / kSlotSeconds));
}

bool FormToken::accepts(std::string_view token, std::time_t now) const {
    // CRYPTO_memcmp reads kLength bytes, so a shorter token must be turned away first.
    if (token.size() != kLength) return false;
    const std::int64_t slot = static_cast<std::int64_t>(now / kSlotSeconds);
    bool accepted = false;
    // At 30000 seconds the slot is 30000 / 14400 = 2, so tokens of slots 2 and 1 pass.
    for (const std::int64_t candidate : {slot, slot - 1}) {
        const std::string expected = forSlot(candidate);
        // The comparison stands left of ||, so it runs for both slots even after a match.
        accepted = (CRYPTO_memcmp(expected.data(), token.data(), kLength) == 0) || accepted;
    }
    return accepted;
}

}  // namespace vandra
