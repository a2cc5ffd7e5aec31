/*
 * Builds and edits strings whose bytes sit in a body behind a shared_ptr. The text constructors go
 * through assign(), and the edits other than toLower() compose their result apart from the old
 * body and then repoint body_, so other holders keep the bytes they had. An empty result is stored
 * as a null body, never as a body of length zero. The operators and path helpers are built from
 * these same pieces.
 */
#include "base/SharedString.h"

#include <cctype>
#include <cstring>
#include <istream>
#include <ostream>

namespace vandra {

SharedString::SharedString(char c) { assign(std::string_view(&c, 1)); }

SharedString::SharedString(const char* text) {
    if (text) assign(text);
}

SharedString::SharedString(const char* bytes, int length) {
    if (bytes && length > 0) assign(std::string_view(bytes, static_cast<size_t>(length)));
}

SharedString::SharedString(const std::string& text) { assign(text); }

SharedString::SharedString(std::string_view text) { assign(text); }

// Start is clamped before count, so len - start cannot be negative and no sum of start and count
// can overflow. With length 5, start 3 and count 10, count becomes 2.
SharedString::SharedString(const SharedString& source, int start, int count) {
    const int len = source.length();
    if (start < 0) start = 0;
    if (start > len) start = len;
    if (count < 0) count = 0;
    if (count > len - start) count = len - start;
    assign(source.view().substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

SharedString& SharedString::operator=(const char* text) {
    // The new body is complete before the old one is released, so text may point into this
    // string's own bytes.
    SharedString fresh(text);
    body_ = std::move(fresh.body_);
    return *this;
}

void SharedString::assign(std::string_view bytes) {
    if (bytes.empty()) {
        body_.reset();
    } else {
        // The bytes are copied before the old body is dropped; trimRight() relies on this, since
        // it passes a view of the current body.
        body_ = std::make_shared<std::string>(bytes);
    }
}

SharedString& SharedString::operator+=(const SharedString& other) {
    // Returning early keeps the body shared and keeps two empty strings from producing a non-null
    // empty body.
    if (other.empty()) return *this;
    std::string joined;
    joined.reserve(static_cast<size_t>(length() + other.length()));
    joined.append(view()).append(other.view());
    body_ = std::make_shared<std::string>(std::move(joined));
    return *this;
}

SharedString& SharedString::operator+=(const char* text) { return *this += SharedString(text); }

SharedString& SharedString::operator+=(char c) { return *this += SharedString(c); }

SharedString& SharedString::padRight(int width, char c) {
    if (length() < width) {
        std::string padded(view());
        padded.resize(static_cast<size_t>(width), c);
        body_ = std::make_shared<std::string>(std::move(padded));
    }
    return *this;
}

SharedString& SharedString::trimRight(char c) {
    std::string_view v = view();
    size_t end = v.size();
    while (end > 0 && v[end - 1] == c) --end;
    if (end != v.size()) assign(v.substr(0, end));
    return *this;
}

SharedString& SharedString::toLower() {
    if (!body_) return *this;
    // Other holders would see the lower-casing without this copy; a sole owner skips it.
    if (body_.use_count() > 1) body_ = std::make_shared<std::string>(*body_);
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char& ch : *body_) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return *this;
}

SharedString SharedString::replaced(char from, char to) const {
    std::string copy(view());
    for (char& ch : copy) {
        if (ch == from) ch = to;
    }
    return SharedString(copy);
}

SharedString SharedString::replacedAll(const char* from, const char* to) const {
    // An empty from must stop here: it would match everywhere without moving pos, and the loop
    // would never end.
    if (empty() || from == nullptr || to == nullptr || *from == '\0') return *this;
    const std::string_view needle(from);
    const std::string_view replacement(to);
    const std::string_view v = view();
    std::string out;
    out.reserve(v.size());
    size_t pos = 0;
    while (pos < v.size()) {
        if (v.size() - pos >= needle.size() && v.compare(pos, needle.size(), needle) == 0) {
            // The replacement goes to out and is not scanned again, so "aaa" with "aa" replaced by
            // "b" gives "ba".
            out.append(replacement);
            pos += needle.size();
        } else {
            out.push_back(v[pos]);
            ++pos;
        }
    }
    return SharedString(out);
}

SharedString SharedString::directoryPart() const {
    const size_t slash = view().rfind('/');
    if (slash == std::string_view::npos) return SharedString();
    // "/etc" gives an empty directory part, the same result as "etc".
    return SharedString(view().substr(0, slash));
}

SharedString SharedString::fileNamePart() const {
    const size_t slash = view().rfind('/');
    if (slash == std::string_view::npos) return *this;
    return SharedString(view().substr(slash + 1));
}

SharedString operator+(const SharedString& a, const SharedString& b) {
    SharedString result(a);
    result += b;
    return result;
}

SharedString operator+(const SharedString& a, const char* b) { return a + SharedString(b); }

SharedString operator+(const SharedString& a, char b) { return a + SharedString(b); }

SharedString operator+(const char* a, const SharedString& b) { return SharedString(a) + b; }

std::ostream& operator<<(std::ostream& out, const SharedString& s) {
    return out.write(s.text(), s.length());
}

std::istream& operator>>(std::istream& in, SharedString& s) {
    std::string word;
    in >> word;
    // If no word could be read, word is still empty and s is emptied too.
    s = SharedString(word);
    return in;
}

}  // namespace vandra
