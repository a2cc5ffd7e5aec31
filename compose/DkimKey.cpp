/*
 * Reads a private key with OpenSSL and signs text with it. load lets just two kinds of key through
 * to the constructor, so the ed25519_ flag is enough for sign to choose its way. The DkimKey
 * object owns the OpenSSL key from then on and frees it in its destructor.
 */
#include "compose/DkimKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vandra {

namespace {

// Below this an RSA signature is refused by verifiers (RFC 8301).
constexpr int kSmallestRsaBits = 1024;

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure is not
// explained by a leftover entry.
std::string openSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// unique_ptr does not call its deleter for null, so a failed fopen never gets to fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Frees the context on every return path of sign. The context is null when the allocation failed,
// which sign checks before use.
struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

std::unique_ptr<DkimKey> DkimKey::load(const std::string& path, std::string& error) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // errno has to be read before another library call can change it.
        error = std::strerror(errno);
        return nullptr;
    }
    // No pass phrase callback: an encrypted key fails instead of prompting
    // in an unattended run.
    EVP_PKEY* key = PEM_read_PrivateKey(
        file.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    if (key == nullptr) {
        error = "no unencrypted PEM private key in the file (" + openSslReason() + ")";
        return nullptr;
    }
    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_ED25519) return std::unique_ptr<DkimKey>(new DkimKey(key, true));
    if (type == EVP_PKEY_RSA) {
        if (EVP_PKEY_get_bits(key) >= kSmallestRsaBits)
            return std::unique_ptr<DkimKey>(new DkimKey(key, false));
        error = "the RSA key has fewer than 1024 bits";
    } else {
        error = "the key is neither RSA nor Ed25519";
    }
    // Both refusals end here, where no DkimKey has taken over the key yet.
    EVP_PKEY_free(key);
    return nullptr;
}

DkimKey::~DkimKey() {
    EVP_PKEY_free(key_);
}

bool DkimKey::sign(std::string_view data, std::string& signature, std::string& error) const {
    // Declared outside the block because data is pointed at this string below and must stay valid
    // until the signature is made.
    std::string hashed;
    if (ed25519_) {
        // RFC 8463 3: Ed25519 signs the SHA-256 hash of the header text.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
            error = openSslReason();
            return false;
        }
        hashed.assign(reinterpret_cast<const char*>(digest), length);
        data = hashed;
    }
    DigestContext sign;
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // Ed25519 takes no digest name in OpenSSL, so null is passed for it. The EVP_DigestSign call
    // without a buffer only asks how much room the signature needs.
    if (sign.context == nullptr ||
        EVP_DigestSignInit(sign.context, nullptr, ed25519_ ? nullptr : EVP_sha256(), nullptr,
                           key_) != 1 ||
        EVP_DigestSign(sign.context, nullptr, &length, bytes, data.size()) != 1) {
        error = openSslReason();
        return false;
    }
    std::vector<unsigned char> out(length);
    if (EVP_DigestSign(sign.context, out.data(), &length, bytes, data.size()) != 1) {
        error = openSslReason();
        return false;
    }
    // The second call sets length to the bytes really written, which may be fewer than the room
    // asked for.
    signature.assign(reinterpret_cast<const char*>(out.data()), length);
    return true;
}

}  // namespace vandra
