// SiteKey: the web mail's secret, one file in its own folder, from which the
// form-token key and the cookie key are derived.
//
// load() reads kFileName ("vandra.key") in the given folder: exactly kSize
// random bytes. When it is not there, it is made at first use: the bytes come
// from the system's random source (OpenSSL RAND_bytes), are written to a
// temporary file of mode 0600 in the same folder, fsynced and linked into
// place without replacing a key another request made meanwhile (that one is
// read instead). A file of another size, or one that others may read or
// write, is refused (nothing is signed or sealed with it). The folder is made
// (0700) when missing.
//
// The two keys are HMAC-SHA-256 of a label under the file's bytes, so that a
// form token can never serve as a cookie key or the other way round.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vandra {

class SiteKey {
public:
    static constexpr std::size_t kSize = 32;
    static constexpr const char* kFileName = "vandra.key";
    using Bytes = std::array<std::uint8_t, kSize>;

    // The key of the folder, or nullopt with the reason in why.
    [[nodiscard]] static std::optional<SiteKey> load(const std::string& folder, std::string& why);

    const Bytes& tokenKey() const { return tokenKey_; }
    const Bytes& cookieKey() const { return cookieKey_; }

    // For tests: a key from given bytes.
    static SiteKey fromBytes(const Bytes& secret);

private:
    SiteKey() = default;

    Bytes tokenKey_{};
    Bytes cookieKey_{};
};

}  // namespace vandra
