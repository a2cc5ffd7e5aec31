// DkimMessageDigest: what a DKIM signature needs of one message, taken from
// the message text as it streams to the server.
//
// add takes the text in its wire form (CR LF line ends), in blocks cut
// anywhere; with dotted set it is the text of a dot-terminated transfer and
// the transparency dot in front of a line that begins with "." is removed
// first, so the digest is of the message the recipient gets. The header ends
// at the first empty line; of its fields only those named in kSignedNames
// are kept, whole (name, value and folds, without the last CR LF), in their
// order; the body goes through DkimBodyHash. finish is called once, after the
// last add.
//
// Limits: a header line longer than kLineLimit, or signed fields beyond
// kFieldLimit bytes in all, make the message unsignable (tooLarge).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compose/DkimBodyHash.h"

namespace vandra {

class DkimMessageDigest {
public:
    // The header fields a signature covers when they are present.
    static constexpr std::array<std::string_view, 9> kSignedNames = {
        "From",       "To",           "Cc",           "Subject", "Date",
        "Message-ID", "MIME-Version", "Content-Type", "Reply-To"};
    static constexpr std::size_t kLineLimit = 1024 * 1024;
    static constexpr std::size_t kFieldLimit = 4 * 1024 * 1024;

    explicit DkimMessageDigest(bool dotted) : dotted_(dotted) {}

    void add(const char* data, std::size_t length);
    void finish();

    const std::vector<std::string>& fields() const { return fields_; }
    // The base64 body hash; empty before finish.
    const std::string& bodyHash() const { return bodyHash_; }
    bool tooLarge() const { return tooLarge_; }

    // The name of a field ("Subject" of "Subject: x"), blanks before the
    // colon left out; empty when the line has no colon.
    static std::string_view fieldName(std::string_view field);
    static bool isSignedName(std::string_view name);

private:
    void addBody(const char* data, std::size_t length);
    void endHeaderLine();
    void keepField();

    bool dotted_;
    bool lineStart_ = true;
    bool inHeader_ = true;
    std::string line_;
    // The signed field being read (its continuation lines may follow).
    std::string field_;
    bool keeping_ = false;
    std::size_t kept_ = 0;
    bool tooLarge_ = false;
    std::vector<std::string> fields_;
    DkimBodyHash body_;
    std::string bodyHash_;
};

}  // namespace vandra
