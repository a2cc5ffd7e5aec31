#include "compose/DkimBodyHash.h"

#include <openssl/evp.h>

namespace vandra {

namespace {

constexpr std::size_t kDigestBlock = 64 * 1024;

}  // namespace

DkimBodyHash::DkimBodyHash() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr) EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
    out_.reserve(kDigestBlock + 1024);
}

DkimBodyHash::~DkimBodyHash() {
    EVP_MD_CTX_free(context_);
}

void DkimBodyHash::add(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            if (lineHasText_) {
                out_ += "\r\n";
            } else {
                ++pendingEmptyLines_;
            }
            lineHasText_ = false;
            pendingBlank_ = false;
            continue;
        }
        if (c == ' ' || c == '\t') {
            pendingBlank_ = true;
            continue;
        }
        if (!lineHasText_) {
            for (; pendingEmptyLines_ > 0; --pendingEmptyLines_) out_ += "\r\n";
            lineHasText_ = true;
        }
        if (pendingBlank_) out_ += ' ';
        pendingBlank_ = false;
        out_ += c;
        if (out_.size() >= kDigestBlock) flush();
    }
}

void DkimBodyHash::flush() {
    if (context_ != nullptr && !out_.empty()) EVP_DigestUpdate(context_, out_.data(), out_.size());
    out_.clear();
}

std::string DkimBodyHash::finish() {
    if (lineHasText_) out_ += "\r\n";
    lineHasText_ = false;
    pendingEmptyLines_ = 0;
    flush();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest, &length) != 1) return {};
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

}  // namespace vandra
