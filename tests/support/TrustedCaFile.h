// TrustedCaFile: points the TLS library's default trust (SSL_CERT_FILE) at a
// CA file while the object lives, and puts back what was there before.
#pragma once

#include <optional>
#include <string>

namespace vandra::test {

class TrustedCaFile {
public:
    explicit TrustedCaFile(const std::string& caFile);
    ~TrustedCaFile();
    TrustedCaFile(const TrustedCaFile&) = delete;
    TrustedCaFile& operator=(const TrustedCaFile&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace vandra::test
