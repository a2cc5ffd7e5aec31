// SharedString: a reference-counted, immutable byte string.
//
// Copies share one body; every change builds a new body, so a string handed to
// another holder never changes under it. The only in-place change is toLower,
// which first takes a private copy when the body is shared. A null body is the
// empty string. Bodies may hold NUL bytes; length() counts them and text() is
// always NUL-terminated after length() bytes.
//
// Path helpers split at '/', the separator of this platform. Names that come
// from outside (mail, uploads, URLs) are split by their own callers at both '/'
// and '\'.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace vandra {

class SharedString {
public:
    SharedString() = default;
    explicit SharedString(char c);
    SharedString(const char* text);  // NOLINT: implicit from text is the common case
    SharedString(const char* bytes, int length);
    SharedString(const std::string& text);  // NOLINT
    SharedString(std::string_view text);    // NOLINT
    // Substring: start is clamped to the length, count to what remains after it.
    SharedString(const SharedString& source, int start, int count);

    SharedString(const SharedString&) = default;
    SharedString(SharedString&&) noexcept = default;
    SharedString& operator=(const SharedString&) = default;
    SharedString& operator=(SharedString&&) noexcept = default;
    SharedString& operator=(const char* text);

    SharedString& operator+=(const SharedString& other);
    SharedString& operator+=(const char* text);
    SharedString& operator+=(char c);

    int length() const { return body_ ? static_cast<int>(body_->size()) : 0; }
    bool empty() const { return length() == 0; }
    const char* text() const { return body_ ? body_->c_str() : ""; }
    std::string_view view() const { return body_ ? std::string_view(*body_) : std::string_view(); }
    std::string str() const { return std::string(view()); }

    // Pads with c up to exactly width when shorter; otherwise unchanged.
    SharedString& padRight(int width, char c);
    // Drops the run of c at the end.
    SharedString& trimRight(char c);
    // Lower-cases in place (after unsharing) with the C library's tolower.
    SharedString& toLower();
    // Copies in which every byte from becomes to / every text from becomes to.
    SharedString replaced(char from, char to) const;
    SharedString replacedAll(const char* from, const char* to) const;

    // Text before the last '/' (empty when none) and after it (all when none).
    SharedString directoryPart() const;
    SharedString fileNamePart() const;

    // True when both hold the same body (for tests of sharing).
    bool sharesBodyWith(const SharedString& other) const {
        return body_ != nullptr && body_ == other.body_;
    }
    long useCount() const { return body_ ? body_.use_count() : 0; }

    // Byte-wise equality, for callers and tests (found only when one side is
    // a SharedString, so plain text comparisons stay what they are).
    friend bool operator==(const SharedString& a, const SharedString& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const SharedString& a, const char* b) {
        return a.view() == std::string_view(b ? b : "");
    }

private:
    void assign(std::string_view bytes);

    std::shared_ptr<std::string> body_;
};

SharedString operator+(const SharedString& a, const SharedString& b);
SharedString operator+(const SharedString& a, const char* b);
SharedString operator+(const SharedString& a, char b);
SharedString operator+(const char* a, const SharedString& b);


// Writes length() bytes, NULs included.
std::ostream& operator<<(std::ostream& out, const SharedString& s);
// Reads one white-space delimited word, as the stream's own word extraction does.
std::istream& operator>>(std::istream& in, SharedString& s);

}  // namespace vandra
