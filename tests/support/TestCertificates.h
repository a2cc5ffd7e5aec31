// TestCertificates: a small certificate world made at test time, in a TempDir.
//
// A test CA signs a server certificate for "localhost" and 127.0.0.1, a server
// certificate for another host only, and a client certificate; a second CA,
// that signed none of them, stands for a CA nobody trusts. All keys are P-256,
// all certificates valid from an hour ago for a day. Files are PEM; the client
// files hold the certificate and its key together, in the locked one the key
// is encrypted under a passphrase.
#pragma once

#include <string>

#include "TempDir.h"

namespace vandra::test {

class TestCertificates {
  public:
    static constexpr const char* kOtherHost = "mail.elsewhere.example";
    static constexpr const char* kClientName = "vandra test client";

    TestCertificates();  // makes them all; ok() tells whether that worked

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    const std::string& caFile() const { return caFile_; }
    const std::string& otherCaFile() const { return otherCaFile_; }
    const std::string& serverCertificate() const { return serverCertificate_; }
    const std::string& serverKey() const { return serverKey_; }
    const std::string& otherHostCertificate() const { return otherHostCertificate_; }
    const std::string& otherHostKey() const { return otherHostKey_; }
    const std::string& clientFile() const { return clientFile_; }
    const std::string& lockedClientFile() const { return lockedClientFile_; }

  private:
    TempDir dir_;
    std::string error_;
    std::string caFile_, otherCaFile_;
    std::string serverCertificate_, serverKey_;
    std::string otherHostCertificate_, otherHostKey_;
    std::string clientFile_;
    std::string lockedClientFile_;
};

}  // namespace vandra::test
