// DkimKey: the private key a DKIM signature is made with (RFC 6376 3.3,
// RFC 8463).
//
// load reads a PEM private key file (PKCS#8 or the traditional RSA form,
// unencrypted) and takes an RSA key of at least 1024 bits or an Ed25519 key;
// anything else gives null with the reason in error. algorithm names the
// signature algorithm of the key for the a= tag: "rsa-sha256" or
// "ed25519-sha256". sign makes the signature over the canonical header text:
// RSASSA-PKCS1-v1_5 with SHA-256 for RSA; for Ed25519 the data signed is the
// SHA-256 hash of that text, as RFC 8463 asks. It returns false (error set)
// when OpenSSL fails.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace vandra {

class DkimKey {
public:
    static std::unique_ptr<DkimKey> load(const std::string& path, std::string& error);
    ~DkimKey();
    DkimKey(const DkimKey&) = delete;
    DkimKey& operator=(const DkimKey&) = delete;

    bool ed25519() const { return ed25519_; }
    const char* algorithm() const { return ed25519_ ? "ed25519-sha256" : "rsa-sha256"; }
    bool sign(std::string_view data, std::string& signature, std::string& error) const;

private:
    DkimKey(evp_pkey_st* key, bool ed25519) : key_(key), ed25519_(ed25519) {}

    evp_pkey_st* key_;
    bool ed25519_;
};

}  // namespace vandra
