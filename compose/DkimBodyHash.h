// DkimBodyHash: the body hash of a DKIM signature (the bh= tag, RFC 6376
// 3.4.4 and 3.7) under the "relaxed" body canonicalization, computed as the
// body streams past.
//
// add takes the body in blocks cut anywhere. A line ends at LF (a CR is
// dropped: the wire form has CR only before LF); runs of blanks and tabs
// inside a line count as one blank, blanks at a line's end and empty lines at
// the body's end do not count, and a last line without its line end gets one.
// An empty body hashes as empty. finish returns the base64 of the SHA-256
// digest (44 characters); it is called once, after the last add.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace vandra {

class DkimBodyHash {
public:
    DkimBodyHash();
    ~DkimBodyHash();
    DkimBodyHash(const DkimBodyHash&) = delete;
    DkimBodyHash& operator=(const DkimBodyHash&) = delete;

    void add(const char* data, std::size_t length);
    std::string finish();

private:
    void flush();

    evp_md_ctx_st* context_;
    // Canonical bytes waiting for the digest, so it is fed in blocks.
    std::string out_;
    bool lineHasText_ = false;
    bool pendingBlank_ = false;
    // Empty lines seen since the last line with text: they count only when
    // another line with text follows.
    std::size_t pendingEmptyLines_ = 0;
};

}  // namespace vandra
