/*
 * Brings body text into its canonical form in out_ and feeds that to SHA-256 in large blocks. add
 * is a state machine whose state lives in members, so a block may end even between CR and LF.
 * Blanks and empty lines are just noted when they are seen, and written once later text shows that
 * they count. finish closes the digest, so no add may follow it.
 */
#include "compose/DkimBodyHash.h"

#include <openssl/evp.h>

namespace vandra {

namespace {

constexpr std::size_t kDigestBlock = 64 * 1024;

// The bytes the canonicalization looks at: line ends and blanks.
bool isSpecial(char c) {
    // The first comparison settles most text bytes at once; the cast keeps bytes from 0x80 up from
    // looking negative and so smaller than a blank.
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == '\r' || c == '\n' || c == ' ' || c == '\t');
}

}  // namespace

DkimBodyHash::DkimBodyHash() : context_(EVP_MD_CTX_new()) {
    if (context_ != nullptr) EVP_DigestInit_ex(context_, EVP_sha256(), nullptr);
    out_.reserve(kDigestBlock + 1024);
}

DkimBodyHash::~DkimBodyHash() {
    EVP_MD_CTX_free(context_);
}

void DkimBodyHash::add(const char* data, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
        const char c = data[i];
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            // Blanks do not set lineHasText_, so a line of blanks alone counts as empty.
            if (lineHasText_) {
                out_ += "\r\n";
            } else {
                ++pendingEmptyLines_;
            }
            lineHasText_ = false;
            pendingBlank_ = false;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            pendingBlank_ = true;
            ++i;
            continue;
        }
        // A run of text bytes goes out in one piece (base64 lines are all text).
        std::size_t end = i + 1;
        while (end < length && !isSpecial(data[end])) ++end;
        if (!lineHasText_) {
            // For "a", two empty lines and "b", the line end of "a" is already out and this loop
            // adds the two others.
            for (; pendingEmptyLines_ > 0; --pendingEmptyLines_) out_ += "\r\n";
            lineHasText_ = true;
        }
        if (pendingBlank_) out_ += ' ';
        pendingBlank_ = false;
        out_.append(data + i, end - i);
        i = end;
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
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

}  // namespace vandra
