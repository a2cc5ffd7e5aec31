// ServerCertificates: a throw-away certificate authority and one server
// certificate signed by it, made with the openssl command in a directory.
//
// The server certificate names localhost, mail.example.test, 127.0.0.1 and
// 127.0.0.2 and is valid for two days. Keys are EC P-256, which take
// milliseconds to make (RSA keys would cost about a second per test program).
// Clients verify against caFile(): OpenSSL's default verify paths take it from
// the environment (SSL_CERT_FILE=caFile()).
//
// create() returns false (and error, with openssl's output) when the openssl
// command is missing or fails.
#pragma once

#include <filesystem>
#include <string>

namespace vandra::test {

class ServerCertificates {
public:
    bool create(const std::filesystem::path& dir, std::string& error);

    const std::filesystem::path& caFile() const { return caFile_; }
    const std::filesystem::path& certFile() const { return certFile_; }
    const std::filesystem::path& keyFile() const { return keyFile_; }

private:
    std::filesystem::path caFile_;
    std::filesystem::path certFile_;
    std::filesystem::path keyFile_;
};

}  // namespace vandra::test
