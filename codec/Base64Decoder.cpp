#include "codec/Base64Decoder.h"

#include <array>
#include <bit>
#include <cstring>

namespace vandra {

namespace {

// Set for every character outside the alphabet; clear in every group value.
constexpr std::uint32_t kIgnored = 0x80000000u;

// The value of each character (0..63) shifted to its place in a group of
// four: the first character's six bits are the highest of 24.
constexpr std::array<std::uint32_t, 256> makeTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (auto& entry : table) entry = kIgnored;
    const auto set = [&](int character, int value) {
        table[static_cast<std::size_t>(character)] = static_cast<std::uint32_t>(value) << shift;
    };
    for (int i = 0; i < 26; ++i) {
        set('A' + i, i);
        set('a' + i, 26 + i);
    }
    for (int i = 0; i < 10; ++i) set('0' + i, 52 + i);
    set('+', 62);
    set('/', 63);
    return table;
}

constexpr std::array<std::uint32_t, 256> kFirst = makeTable(18);
constexpr std::array<std::uint32_t, 256> kSecond = makeTable(12);
constexpr std::array<std::uint32_t, 256> kThird = makeTable(6);
constexpr std::array<std::uint32_t, 256> kFourth = makeTable(0);

inline std::uint32_t groupAt(const unsigned char* in) {
    return kFirst[in[0]] | kSecond[in[1]] | kThird[in[2]] | kFourth[in[3]];
}

// The group's three bytes at out; writes four (the fourth is overwritten by
// the next group or lies past the bytes in use).
inline void store(char* out, std::uint32_t group) {
    std::uint32_t bytes = group << 8;
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
    std::memcpy(out, &bytes, 4);
}

}  // namespace

Base64Decoder::Base64Decoder(OutputStream& target) : target_(target) {}

void Base64Decoder::handOn() {
    if (held_ > 0) target_.write(block_, held_);
    held_ = 0;
}

void Base64Decoder::put(char character) {
    const std::uint32_t value = kFourth[static_cast<unsigned char>(character)];
    if (value == kIgnored) return;
    group_ = (group_ << 6) | value;
    if (++count_ < 4) return;
    if (held_ > kBlock - 3) handOn();
    store(block_ + held_, group_);
    held_ += 3;
    count_ = 0;
    group_ = 0;
}

void Base64Decoder::write(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = in + length;

    // Kept in locals so that the loops run in registers, not through this.
    int count = count_;
    std::uint32_t group = group_;
    char* out = block_ + held_;
    char* const last = block_ + kBlock;
    while (in != end) {
        if (count == 0) {
            // Between groups: sixteen alphabet characters in a row (most of a
            // line), then four; a line end or any other character stops them.
            for (;;) {
                if (last - out < 12) {
                    held_ = static_cast<int>(out - block_);
                    handOn();
                    out = block_;
                }
                if (end - in < 16) break;
                const std::uint32_t a = groupAt(in);
                const std::uint32_t b = groupAt(in + 4);
                const std::uint32_t c = groupAt(in + 8);
                const std::uint32_t d = groupAt(in + 12);
                if ((a | b | c | d) & kIgnored) break;
                store(out, a);
                store(out + 3, b);
                store(out + 6, c);
                store(out + 9, d);
                out += 12;
                in += 16;
            }
            while (end - in >= 4) {
                const std::uint32_t a = groupAt(in);
                if (a & kIgnored) break;
                store(out, a);
                out += 3;
                in += 4;
                if (last - out < 3) break;
            }
            if (in == end) break;
            if (last - out < 3) continue;
        }
        const std::uint32_t value = kFourth[*in++];
        if (value == kIgnored) continue;
        group = (group << 6) | value;
        if (++count == 4) {
            if (last - out < 3) {
                held_ = static_cast<int>(out - block_);
                handOn();
                out = block_;
            }
            store(out, group);
            out += 3;
            count = 0;
            group = 0;
        }
    }
    held_ = static_cast<int>(out - block_);
    count_ = count;
    group_ = group;
}

void Base64Decoder::finish() {
    if (count_ > 0) {
        // The missing characters count as zero bits.
        const std::uint32_t group = group_ << (6 * (4 - count_));
        if (held_ > kBlock - 3) handOn();
        store(block_ + held_, group);
        held_ += count_ == 3 ? 2 : 1;
        count_ = 0;
        group_ = 0;
    }
    handOn();
    target_.flush();
}

}  // namespace vandra
