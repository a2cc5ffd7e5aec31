/*
 * Turns a user name and password into one hexadecimal cookie value and back, and writes and reads
 * the header lines that carry it. seal and open must agree on the layout: nonce, cipher text, tag,
 * with the cookie name as additional authenticated data. Inside the cipher text stand the expiry
 * in decimal digits, a line feed, the user name, a NUL and the password. Both use the cookie key
 * of the SiteKey given to the constructor, which is held by reference and must outlive the object.
 */
#include "webmail/SealedCookie.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "base/Text.h"

namespace vandra {

namespace {

// Both sizes are part of the cookie's layout: changing either makes the cookies that browsers
// already hold unreadable.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

std::string hex(const std::vector<unsigned char>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// An odd length or a character that is no hexadecimal digit gives nullopt. "4f" gives 4 * 16 + 15
// = 79. Empty text gives an empty vector, which open refuses by its size.
std::optional<std::vector<unsigned char>> unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = Text::hexValue(text[i]);
        const int low = Text::hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return out;
}

const unsigned char* bytesOf(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

}  // namespace

std::string SealedCookie::seal(const Credentials& credentials, std::time_t now) const {
    if (credentials.user.view().size() + credentials.password.view().size() > kMaxCredentials)
        return {};
    // The expiry, then the user name, which holds no NUL as a login name, and
    // the password after the first NUL.
    std::string plain = std::to_string(static_cast<long long>(now + kLifetime)) + '\n' +
                        credentials.user.str() + '\0' + credentials.password.str();
    // GCM does not pad, so the cipher text is as long as the plain text. A ten-digit expiry, user
    // "ann" and password "secret" make 10 + 1 + 3 + 1 + 6 = 21 bytes, so out holds 12 + 21 + 16 =
    // 49 and the cookie value has 98 digits.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    // The nonce goes straight to the front of out. It must be new for every cookie, as GCM loses
    // its protection when a nonce repeats under one key.
    if (RAND_bytes(out.data(), kNonceSize) != 1) return {};
    Context context(EVP_CIPHER_CTX_new());
    int length = 0;
    int total = 0;
    // The order matters: the nonce length is set before key and nonce are given, the name goes in
    // (with no output buffer) before the text, and the tag exists only after the final call. total
    // keeps the text's length because that call overwrites length.
    const bool sealed =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key_.cookieKey().data(), out.data()) ==
            1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(kName),
                          static_cast<int>(std::char_traits<char>::length(kName))) == 1 &&
        EVP_EncryptUpdate(context.get(), out.data() + kNonceSize, &length, bytesOf(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        (total = length,
         EVP_EncryptFinal_ex(context.get(), out.data() + kNonceSize + total, &length) == 1) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out.data() + kNonceSize + plain.size()) == 1;
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!sealed) return {};
    return hex(out);
}

std::optional<SealedCookie::Credentials> SealedCookie::open(std::string_view sealed,
                                                            std::time_t now) const {
    // Twice the largest sealed value: a longer text was not made here.
    if (sealed.size() > 2 * (kNonceSize + kMaxCredentials + 32 + kTagSize)) return std::nullopt;
    std::optional<std::vector<unsigned char>> bytes = unhex(sealed);
    // Without this test the subtraction below could wrap around to a huge size.
    if (!bytes || bytes->size() < static_cast<std::size_t>(kNonceSize + kTagSize))
        return std::nullopt;
    const std::size_t textSize = bytes->size() - kNonceSize - kTagSize;
    std::string plain(textSize, '\0');
    Context context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The update call writes text into plain before the tag has been checked; only the final call
    // compares it. Nothing in plain may be believed unless opened is true.
    const bool opened =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key_.cookieKey().data(),
                           bytes->data()) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(kName),
                          static_cast<int>(std::char_traits<char>::length(kName))) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          bytes->data() + kNonceSize, static_cast<int>(textSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            bytes->data() + kNonceSize + textSize) == 1 &&
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length,
                            &length) == 1;
    std::optional<Credentials> result;
    const std::size_t line = plain.find('\n');
    // The search starts at the line feed and takes the first NUL, so a password may itself contain
    // NULs or line feeds.
    const std::size_t nul = plain.find('\0', line == std::string::npos ? 0 : line);
    if (opened && line != std::string::npos && nul != std::string::npos && line > 0) {
        long long expiry = 0;
        bool digits = true;
        for (std::size_t i = 0; i < line; ++i) {
            // At most 18 digits are taken, which keeps expiry below 10^18 and within a long long.
            if (plain[i] < '0' || plain[i] > '9' || i >= 18) digits = false;
            if (digits) expiry = expiry * 10 + (plain[i] - '0');
        }
        // A cookie sealed at 1000 carries 1000 + 28800 = 29800: it opens at 29799 and is refused
        // at 29800.
        if (digits && static_cast<long long>(now) < expiry) {
            result =
                Credentials{SharedString(std::string_view(plain).substr(line + 1, nul - line - 1)),
                            SharedString(std::string_view(plain).substr(nul + 1))};
        }
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

std::string SealedCookie::cookiePath(std::string_view scriptPath) {
    // The program's own path, when it can stand in the attribute as it is.
    bool usable = !scriptPath.empty() && scriptPath.front() == '/' && scriptPath.size() <= 255;
    for (const char c : scriptPath) {
        const auto byte = static_cast<unsigned char>(c);
        // A semicolon would end the Path attribute and a line break the header line.
        // "/cgi-bin/mail" is kept, while "/a;b" becomes "/".
        if (byte <= ' ' || byte >= 127 || c == ';' || c == ',' || c == '"') usable = false;
    }
    return usable ? std::string(scriptPath) : std::string("/");
}

std::string SealedCookie::setCookieLine(const std::string& sealed, bool secure,
                                        std::string_view scriptPath) {
    return std::string("Set-Cookie: ") + kName + "=" + sealed + "; Path=" + cookiePath(scriptPath) +
           "; Max-Age=" + std::to_string(static_cast<long long>(kLifetime)) +
           "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") + "\r\n";
}

// A browser replaces a cookie only when name and path match, so this needs the same scriptPath
// that setCookieLine was given.
std::string SealedCookie::clearCookieLine(bool secure, std::string_view scriptPath) {
    return std::string("Set-Cookie: ") + kName + "=; Path=" + cookiePath(scriptPath) +
           "; Max-Age=0; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "") + "\r\n";
}

// The result is a view into header and is valid only as long as that text. The first cookie of the
// name wins.
std::string_view SealedCookie::cookieValue(std::string_view header) {
    const std::string_view name = kName;
    while (!header.empty()) {
        while (!header.empty() && (header.front() == ' ' || header.front() == ';'))
            header.remove_prefix(1);
        const std::size_t end = std::min(header.find(';'), header.size());
        const std::string_view pair = header.substr(0, end);
        // Asking for "=" right after the name keeps a cookie such as "vandra_login2" from
        // matching.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
            pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        header.remove_prefix(end);
    }
    return {};
}

}  // namespace vandra
