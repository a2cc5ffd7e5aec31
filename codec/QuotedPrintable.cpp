#include "codec/QuotedPrintable.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "codec/QuotedPrintableEncoder.h"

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

bool looksEncoded(std::string_view text) {
    const std::size_t open = text.find("=?");
    return open != std::string_view::npos && text.find("?=", open + 2) != std::string_view::npos;
}

bool hasLongWord(std::string_view text) {
    std::size_t run = 0;
    for (const char c : text) {
        run = c == ' ' || c == '\t' ? 0 : run + 1;
        if (run > kLongestHeaderWord) return true;
    }
    return false;
}

SharedString encodeHeaderWord(const SharedString& value, const SharedString& charset,
                              bool enabled) {
    const std::string_view text = value.view();
    const bool eightBit = std::any_of(text.begin(), text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 126; });
    // Text that would read as encoded words, or a word too long for any
    // line, is encoded whatever the setting: nothing else reads back as given.
    if (!(enabled && eightBit) && !looksEncoded(text) && !hasLongWord(text)) return value;
    const std::string open = "=?" + std::string(charset.view()) + "?q?";
    const std::size_t room =
        kEncodedWordLimit > open.size() + 2 + 3 ? kEncodedWordLimit - open.size() - 2 : 3;
    const bool utf8 = ::strcasecmp(std::string(charset.view()).c_str(), "utf-8") == 0 ||
                      ::strcasecmp(std::string(charset.view()).c_str(), "utf8") == 0;
    std::string out;
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out.append(open).append(word).append("?=");
        word.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        // One character at a time: in UTF-8 its continuation bytes stay with
        // it, so no word ends inside a character.
        std::size_t end = i + 1;
        if (utf8)
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 &&
                   end - i < 4)
                ++end;
        const SharedString piece =
            encodeQuotedPrintable(text.data() + i, static_cast<int>(end - i), true);
        if (!word.empty() && word.size() + static_cast<std::size_t>(piece.length()) > room)
            flush();
        word.append(piece.view());
        i = end;
    }
    flush();
    return SharedString(out);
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
