/*
 * Overrides SSL_CERT_FILE for the whole process; a variable that was not set before is removed
 * again, not left empty.
 */
#include "TrustedCaFile.h"

#include <stdlib.h>

namespace vandra::test {

TrustedCaFile::TrustedCaFile(const std::string& caFile) {
    if (const char* old = getenv("SSL_CERT_FILE")) saved_ = old;
    setenv("SSL_CERT_FILE", caFile.c_str(), 1);
}

TrustedCaFile::~TrustedCaFile() {
    if (saved_) {
        setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

}  // namespace vandra::test
