#include "compose/QuotedPrintable.h"

#include <cctype>
#include <string>

#include "compose/QuotedPrintableEncoder.h"

namespace vandra {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The result is a SharedString, whose length is an int: input beyond this is
// cut so that even fully encoded output fits.
constexpr int kMaxInput = 640 << 20;

// Header mode: every byte but CR and LF that a header word cannot carry as it
// is. The column never moves there, so a "." is always encoded.
bool mustEncodeInHeader(unsigned char byte) {
    return byte >= 127 || byte < 32 || byte == ' ' || byte == '.' || byte == '=' || byte == '?' ||
           byte == '_';
}

}  // namespace

SharedString encodeQuotedPrintable(const char* data, int length, bool headerMode) {
    if (data == nullptr || length <= 0) return {};
    const std::size_t size = static_cast<std::size_t>(length < kMaxInput ? length : kMaxInput);
    std::string out;
    // Three characters per byte at most, plus the soft breaks: a soft break
    // comes only after more than 73 columns since the last line start, which
    // takes at least 25 input bytes.
    out.reserve(size * 3 + (size / 25 + 1) * 3);
    if (!headerMode) {
        // The body rules live in the block encoder alone.
        QuotedPrintableEncoder encoder;
        encoder.encode(data, size, out);
        encoder.finish(out);
        return SharedString(out);
    }
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = in[i];
        if (byte != '\r' && byte != '\n' && mustEncodeInHeader(byte)) {
            out += '=';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return SharedString(out);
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
