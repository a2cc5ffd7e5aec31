// SealedCookie: the mailbox credentials of a password login, held by the
// browser in a cookie that only the web mail can open.
//
// seal() writes the expiry time, the user name and the password, sealed
// with AES-256-GCM (OpenSSL EVP) under the site key's cookie key: a fresh
// 12-byte nonce, the cipher text and the 16-byte tag, as lowercase
// hexadecimal digits. The cookie name is authenticated with the text, so a
// sealed value cannot be moved to another purpose. open() gives the
// credentials back only when the tag is right and the expiry has not passed;
// a forged, cut, changed or expired value gives nullopt. Credentials longer
// than kMaxCredentials bytes together are not sealed (the cookie would pass
// a browser's 4096-byte limit).
//
// The header lines: setCookieLine() with HttpOnly, SameSite=Strict, the
// program's own path as Path (so that no other program of the site gets the
// cookie; "/" when the path could not stand there as it is), Max-Age of the
// lifetime and Secure when the request came over HTTPS;
// clearCookieLine() ends the cookie at once (the logout). cookieValue()
// finds the cookie in a Cookie header's text.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/SharedString.h"
#include "webmail/SiteKey.h"

namespace vandra {

class SealedCookie {
public:
    static constexpr const char* kName = "vandra_login";
    static constexpr std::time_t kLifetime = 8 * 3600;
    static constexpr std::size_t kMaxCredentials = 1500;

    struct Credentials {
        SharedString user;
        SharedString password;
    };

    explicit SealedCookie(const SiteKey& key) : key_(key) {}

    // The sealed text, or empty when the credentials are too long.
    std::string seal(const Credentials& credentials, std::time_t now) const;
    [[nodiscard]] std::optional<Credentials> open(std::string_view sealed, std::time_t now) const;

    static std::string setCookieLine(const std::string& sealed, bool secure,
                                     std::string_view scriptPath);
    static std::string clearCookieLine(bool secure, std::string_view scriptPath);
    static std::string cookiePath(std::string_view scriptPath);
    // The value of kName in a Cookie header ("a=1; vandra_login=..."), or empty.
    static std::string_view cookieValue(std::string_view header);

private:
    const SiteKey& key_;
};

}  // namespace vandra
