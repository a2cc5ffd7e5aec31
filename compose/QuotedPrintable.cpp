#include "compose/QuotedPrintable.h"

#include <cctype>
#include <string>

namespace vandra {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The result is a SharedString, whose length is an int: input beyond this is
// cut so that even fully encoded output fits.
constexpr int kMaxInput = 640 << 20;

bool mustEncode(unsigned char byte, int next, int column, bool headerMode) {
    if (byte >= 127) return true;
    if (byte == '.' && column == 1) return true;
    // Trailing white space may be stripped in transit, so a blank before a
    // line end, a control byte, an 8-bit byte or the end is protected.
    if ((byte == ' ' || byte == '\t') && (next < 0 || next < 32 || next >= 128)) return true;
    // A lone CR is data, not a line end: encoded.
    if (byte < 32 && byte != '\t') return true;
    if (byte == '=') return true;
    if (headerMode && (byte == ' ' || byte == '\t' || byte == '?' || byte == '_')) return true;
    return false;
}

char* putEncoded(char* out, unsigned char byte) {
    out[0] = '=';
    out[1] = kHex[byte >> 4];
    out[2] = kHex[byte & 15];
    return out + 3;
}

char* putSoftBreak(char* out) {
    out[0] = '=';
    out[1] = '\r';
    out[2] = '\n';
    return out + 3;
}

}  // namespace

SharedString encodeQuotedPrintable(const char* data, int length, bool headerMode) {
    if (data == nullptr || length <= 0) return {};
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const std::size_t size = static_cast<std::size_t>(length < kMaxInput ? length : kMaxInput);

    // Three characters per byte at most, plus the soft breaks: a soft break
    // comes only after more than 73 columns since the last line start, which
    // takes at least 25 input bytes.
    std::string buffer(size * 3 + (size / 25 + 1) * 3, '\0');
    char* const begin = buffer.data();
    char* out = begin;

    int column = 1;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = in[i];
        if (!headerMode && byte == '\n') {
            // A line break of the text, bare or after its CR: CR LF, as the
            // encoding's hard line break must be.
            *out++ = '\r';
            *out++ = '\n';
            column = 1;
            continue;
        }
        if (!headerMode && byte == '\r' && i + 1 < size && in[i + 1] == '\n') continue;
        if (headerMode && (byte == '\r' || byte == '\n')) {
            *out++ = static_cast<char>(byte);
            continue;
        }
        const int next = i + 1 < size ? in[i + 1] : -1;
        bool encoded = mustEncode(byte, next, column, headerMode);
        if (!headerMode) {
            if (!encoded && column > 75) {
                out = putSoftBreak(out);
                column = 1;
                // The byte now starts a line, where a "." must be encoded.
                encoded = mustEncode(byte, next, column, headerMode);
            }
            if (encoded && column > 73) {
                out = putSoftBreak(out);
                column = 1;
            }
            column += encoded ? 3 : 1;
        }
        if (encoded) {
            out = putEncoded(out, byte);
        } else {
            *out++ = static_cast<char>(byte);
        }
    }
    return SharedString(begin, static_cast<int>(out - begin));
}

SharedString encodeHeaderWord(const SharedString& value, const SharedString& charset,
                              bool enabled) {
    if (!enabled) return value;
    bool eightBit = false;
    for (const char c : value.view()) {
        if (static_cast<unsigned char>(c) > 126) {
            eightBit = true;
            break;
        }
    }
    if (!eightBit) return value;
    const SharedString encoded = encodeQuotedPrintable(value.text(), value.length(), true);
    std::string word;
    word.reserve(static_cast<std::size_t>(charset.length() + encoded.length() + 7));
    word.append("=?").append(charset.view()).append("?q?").append(encoded.view()).append("?=");
    return SharedString(word);
}

std::string encodePhrase(std::string_view text, std::string_view charset) {
    static constexpr std::size_t kWordLimit = 75;
    const std::string open = "=?" + std::string(charset) + "?q?";
    const std::size_t room = kWordLimit > open.size() + 2 ? kWordLimit - open.size() - 2 : 12;
    std::string out;
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += open + word + "?=";
        word.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::string piece;
        if (std::isalnum(byte) && byte < 128) {
            piece = static_cast<char>(byte);
        } else if (byte == ' ') {
            piece = "_";
        } else if (byte == '!' || byte == '*' || byte == '+' || byte == '-' || byte == '/') {
            piece = static_cast<char>(byte);
        } else {
            char hex[4] = {'=', kHex[byte >> 4], kHex[byte & 15], '\0'};
            piece = hex;
        }
        // A UTF-8 continuation byte stays with the character it belongs to.
        const bool continuation = (byte & 0xC0) == 0x80;
        if (word.size() + piece.size() > room && !(continuation && word.size() < 2 * room)) flush();
        word += piece;
    }
    flush();
    return out;
}

}  // namespace vandra
