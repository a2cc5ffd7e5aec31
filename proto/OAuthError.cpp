#include "proto/OAuthError.h"

#include <algorithm>
#include <memory>

#include "base/Text.h"
#include "codec/Base64Decoder.h"
#include "codec/MemoryOutputStream.h"

namespace vandra {

namespace {

void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A reader of one JSON text (RFC 8259) that keeps only what describe shows:
// every step checks the end of the input, and nesting has a limit.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The members of the top-level object as "name value" items; false when
    // the text is no object.
    bool readMembers(std::string& out) {
        skipSpace();
        if (!take('{')) return false;
        std::size_t members = 0;
        skipSpace();
        if (take('}')) return atEnd();
        for (;;) {
            std::string name;
            std::string value;
            bool shown = false;
            skipSpace();
            if (!readString(name)) return false;
            skipSpace();
            if (!take(':')) return false;
            if (!readValue(value, shown, 1)) return false;
            if (shown && members < OAuthError::kMemberLimit) {
                if (!out.empty()) out += ", ";
                out += name.substr(0, OAuthError::kValueLimit);
                out += ' ';
                out += value.substr(0, OAuthError::kValueLimit);
                ++members;
            }
            skipSpace();
            if (take('}')) return atEnd();
            if (!take(',')) return false;
        }
    }

private:
    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool hexDigits(unsigned long& code) {
        if (text_.size() - at_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = Text::hexValue(text_[at_++]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        return true;
    }
    bool readString(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char escaped = text_[at_++];
            switch (escaped) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned long code = 0;
                    if (!hexDigits(code)) return false;
                    // A surrogate pair is one character; a lone half is none.
                    if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        unsigned long low = 0;
                        if (!hexDigits(low)) return false;
                        code = low >= 0xDC00 && low < 0xE000
                                   ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
                                   : '?';
                    } else if (code >= 0xD800 && code < 0xE000) {
                        code = '?';
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    out += escaped;
                    break;
            }
        }
        return false;
    }
    bool readValue(std::string& out, bool& shown, int depth) {
        if (depth > OAuthError::kDepthLimit) return false;
        skipSpace();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') {
            shown = true;
            return readString(out);
        }
        if (c == '{' || c == '[') {
            const char closing = c == '{' ? '}' : ']';
            ++at_;
            skipSpace();
            if (take(closing)) return true;
            for (;;) {
                std::string ignored;
                bool inner = false;
                if (c == '{') {
                    skipSpace();
                    if (!readString(ignored)) return false;
                    skipSpace();
                    if (!take(':')) return false;
                    ignored.clear();
                }
                if (!readValue(ignored, inner, depth + 1)) return false;
                skipSpace();
                if (take(closing)) return true;
                if (!take(',')) return false;
            }
        }
        // A number, true, false or null: its letters as they stand.
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               (Text::isDigit(text_[at_]) || text_[at_] == '-' || text_[at_] == '+' ||
                text_[at_] == '.' || (text_[at_] >= 'a' && text_[at_] <= 'z') ||
                (text_[at_] >= 'A' && text_[at_] <= 'Z')))
            ++at_;
        if (at_ == start) return false;
        out.assign(text_.substr(start, at_ - start));
        shown = true;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string OAuthError::decodeBase64(std::string_view text, std::size_t limit) {
    MemoryOutputStream out(0, static_cast<int>(limit));
    // The decoder's block is large for the stack.
    const auto decoder = std::make_unique<Base64Decoder>(out);
    decoder->write(text.data(), static_cast<int>(std::min(text.size(), limit * 2)));
    decoder->finish();
    return out.release();
}

std::string OAuthError::describe(std::string_view base64Challenge) {
    const std::string decoded = decodeBase64(base64Challenge, kChallengeLimit);
    std::string members;
    const std::string shown = JsonReader(decoded).readMembers(members) ? members : decoded;
    return Text::printable(std::string_view(shown).substr(0, kTextLimit));
}

}  // namespace vandra
