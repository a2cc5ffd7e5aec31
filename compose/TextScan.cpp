#include "compose/TextScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vandra {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether eight bytes are all plain ASCII: none below 32 (tab, line ends,
// NUL) and none above 127.
bool plainWord(const char* data) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    const std::uint64_t below32 = (word - kOnes * 0x20) & ~word & kHighBits;
    return ((word & kHighBits) | below32) == 0;
}

}  // namespace

void TextScan::add(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        // Most text is plain ASCII between line ends: eight bytes at a time.
        while (pending_ == 0 && length - i >= 8 && plainWord(data + i)) {
            line_ += 8;
            i += 8;
        }
        if (i == length) break;
        const auto byte = static_cast<unsigned char>(data[i]);
        // The wire filter makes a bare CR or LF a line end, as CR LF is.
        if (byte == '\n' || byte == '\r') {
            longest_ = std::max(longest_, line_);
            line_ = 0;
        } else {
            ++line_;
        }
        if (byte == 0) controls_ = true;
        if (byte < 0x80) {
            if (pending_ > 0) utf8_ = false;
            pending_ = 0;
            continue;
        }
        eightBit_ = true;
        if (pending_ > 0) {
            if (byte < low_ || byte > high_) {
                utf8_ = false;
                pending_ = 0;
            } else {
                --pending_;
                low_ = 0x80;
                high_ = 0xBF;
            }
            continue;
        }
        // The first byte of a character, and the range of the byte after it.
        low_ = 0x80;
        high_ = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            pending_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            pending_ = 2;
            if (byte == 0xE0) low_ = 0xA0;
            if (byte == 0xED) high_ = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            pending_ = 3;
            if (byte == 0xF0) low_ = 0x90;
            if (byte == 0xF4) high_ = 0x8F;
        } else {
            utf8_ = false;
        }
    }
}

std::size_t TextScan::longestLine() const {
    return std::max(longest_, line_);
}

bool TextScan::needsEncoding(bool transportTakesEightBit) const {
    return longestLine() > kLineLimit || controls_ ||
           (eightBit_ && !transportTakesEightBit);
}

std::string_view TextScan::charsetFor(std::string_view text, std::string_view fallback,
                                      bool detect) {
    if (!detect) return fallback;
    TextScan scan;
    scan.add(text);
    return scan.eightBit() && scan.utf8() ? std::string_view("utf-8") : fallback;
}

}  // namespace vandra
