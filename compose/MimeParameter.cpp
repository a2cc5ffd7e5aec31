#include "compose/MimeParameter.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "codec/QuotedPrintable.h"

namespace vandra {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool plainByte(unsigned char byte) {
    return byte >= 32 && byte < 127;
}

bool attributeChar(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || std::strchr("!#$&+-.^_`|~", byte) != nullptr;
}

bool isUtf8(std::string_view charset) {
    const std::string name(charset);
    return ::strcasecmp(name.c_str(), "utf-8") == 0 || ::strcasecmp(name.c_str(), "utf8") == 0;
}

}  // namespace

bool MimeParameter::needsExtended(std::string_view value) {
    for (const char c : value)
        if (!plainByte(static_cast<unsigned char>(c))) return true;
    return looksEncoded(value);
}

std::string MimeParameter::quoted(std::string_view attribute, std::string_view value) {
    std::string out(attribute);
    out += "=\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string MimeParameter::extended(std::string_view attribute, std::string_view value,
                                    std::string_view charset) {
    const bool utf8 = isUtf8(charset);
    // The encoded characters, each whole.
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t end = i + 1;
        if (utf8)
            while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80 &&
                   end - i < 4)
                ++end;
        std::string piece;
        for (std::size_t j = i; j < end; ++j) {
            const auto byte = static_cast<unsigned char>(value[j]);
            if (attributeChar(byte)) {
                piece += static_cast<char>(byte);
            } else {
                piece += '%';
                piece += kHex[byte >> 4];
                piece += kHex[byte & 15];
            }
        }
        characters.push_back(std::move(piece));
        i = end;
    }
    const std::string prefix = std::string(charset) + "''";
    std::size_t total = prefix.size();
    for (const std::string& piece : characters) total += piece.size();
    if (total <= kSegmentLimit) {
        std::string out = std::string(attribute) + "*=" + prefix;
        for (const std::string& piece : characters) out += piece;
        return out;
    }
    std::vector<std::string> segments(1, prefix);
    for (const std::string& piece : characters) {
        if (segments.back().size() + piece.size() > kSegmentLimit && !segments.back().empty() &&
            segments.back() != prefix)
            segments.emplace_back();
        segments.back() += piece;
    }
    std::string out;
    for (std::size_t n = 0; n < segments.size(); ++n) {
        if (n > 0) out += "; ";
        out.append(attribute).append("*").append(std::to_string(n)).append("*=");
        out += segments[n];
    }
    return out;
}

std::string MimeParameter::format(std::string_view attribute, std::string_view value,
                                  std::string_view charset) {
    return needsExtended(value) ? extended(attribute, value, charset) : quoted(attribute, value);
}

std::string MimeParameter::fallback(std::string_view value) {
    const bool encodedLook = looksEncoded(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        // A UTF-8 character's continuation bytes add no second "_".
        if ((byte & 0xC0) == 0x80 && i > 0 && static_cast<unsigned char>(value[i - 1]) >= 0x80)
            continue;
        out += plainByte(byte) && !(encodedLook && byte == '?') ? static_cast<char>(byte) : '_';
    }
    return out;
}

}  // namespace vandra
