#include "codec/UuDecoder.h"

#include <climits>

#include "base/Text.h"

namespace vandra {

namespace {

// The capacity may come from a size a server claimed: allocate as the data
// arrives rather than all of it up front.
int initialReserve(int capacity) {
    constexpr int kMaxReserve = 1 << 20;
    if (capacity <= 0) return 1;
    return (capacity < kMaxReserve ? capacity : kMaxReserve) + 1;
}

inline unsigned uuValue(char c) {
    return static_cast<unsigned>(static_cast<unsigned char>(c) - 32) & 63;
}

}  // namespace

UuDecoder::UuDecoder(std::string_view beginLine, int capacity)
    : buffer_(initialReserve(capacity)), capacity_(capacity > 0 ? capacity : 0) {
    // "begin %d %255[^\r\n]", read without the C library so that a number
    // too large for an int saturates instead of being undefined. Parsing stops
    // at a NUL, as a C string would.
    if (const std::size_t nul = beginLine.find('\0'); nul != std::string_view::npos) {
        beginLine = beginLine.substr(0, nul);
    }
    constexpr std::string_view kBegin = "begin";
    if (beginLine.substr(0, kBegin.size()) != kBegin) return;
    std::size_t at = kBegin.size();
    const std::size_t end = beginLine.size();
    while (at < end && Text::isSpace(beginLine[at])) ++at;

    bool negative = false;
    if (at < end && (beginLine[at] == '+' || beginLine[at] == '-')) {
        negative = beginLine[at] == '-';
        ++at;
    }
    if (at >= end || beginLine[at] < '0' || beginLine[at] > '9') return;
    long long value = 0;
    for (; at < end && beginLine[at] >= '0' && beginLine[at] <= '9'; ++at) {
        if (value <= INT_MAX) value = value * 10 + (beginLine[at] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    mode_ = static_cast<int>(negative ? -value : value);

    while (at < end && Text::isSpace(beginLine[at])) ++at;
    const std::size_t start = at;
    while (at < end && at - start < static_cast<std::size_t>(kMaxNameLength) &&
           beginLine[at] != '\r' && beginLine[at] != '\n') {
        ++at;
    }
    name_.assign(beginLine.substr(start, at - start));
}

void UuDecoder::decodeLine(const char* line, int length) {
    if (line == nullptr || length <= 0) return;
    if (doubleDots && line[0] == '.') {
        ++line;
        --length;
        if (length <= 0) return;
    }
    int count = static_cast<int>(uuValue(line[0]));
    const char* in = line + 1;
    const int chars = length - 1;

    // A length character may claim more than the line carries: decode only
    // what its characters hold (2 characters per byte, then 4 per 3 bytes).
    const int held = chars / 4 * 3 + (chars % 4 == 3 ? 2 : chars % 4 == 2 ? 1 : 0);
    if (count > held) count = held;
    const int room = capacity_ - decoded_;
    if (count > room) {
        truncated_ = true;
        count = room;
    }

    char out[66];  // the length character states at most 63 bytes
    int written = 0;
    for (int i = 0; written < count; i += 4) {
        const int left = chars - i;
        const unsigned s0 = uuValue(in[i]);
        const unsigned s1 = left > 1 ? uuValue(in[i + 1]) : 0;
        const unsigned s2 = left > 2 ? uuValue(in[i + 2]) : 0;
        const unsigned s3 = left > 3 ? uuValue(in[i + 3]) : 0;
        const char bytes[3] = {static_cast<char>(((s0 << 2) | (s1 >> 4)) & 0xFF),
                               static_cast<char>(((s1 << 4) | (s2 >> 2)) & 0xFF),
                               static_cast<char>(((s2 << 6) | s3) & 0xFF)};
        for (int k = 0; k < 3 && written < count; ++k) out[written++] = bytes[k];
    }
    buffer_.write(out, written);
    decoded_ += written;
}

void UuDecoder::terminate() {
    buffer_.put('\0');
}

}  // namespace vandra
