/*
 * Turns base64 text into bytes through a table that gives the 6-bit value of an alphabet character
 * and kIgnored for the rest. put takes one character at a time, while write takes a block and
 * gathers the decoded bytes in a chunk on the stack. Both keep an unfinished group in sextets_ and
 * count_, so calls to them can be mixed in the middle of a group. finish belongs after the last
 * character, because up to three characters are held back until then.
 */
#include "compose/Base64Decoder.h"

#include <array>

namespace vandra {

namespace {

constexpr unsigned char kIgnored = 0xFF;
// Set in kIgnored, clear in every sextet (0..63).
constexpr unsigned kNotASextet = 0xC0;

constexpr std::array<unsigned char, 256> makeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = kIgnored;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<unsigned char>(i);
        table['a' + i] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<unsigned char>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}

// The index must be an unsigned char: a plain char may be negative for bytes from 0x80 up.
constexpr std::array<unsigned char, 256> kTable = makeTable();

constexpr int kChunk = 6144;

// Needs four values below 64. "TWFu" has the values 19, 22, 5 and 46: the first byte is 76 | 1 =
// 77 ("M"), the second (352 | 1) & 0xFF = 97 ("a"), the third (320 | 46) & 0xFF = 110 ("n"). The
// mask drops bits that already went into the byte before.
inline void decodeGroup(const unsigned char* s, char* out) {
    out[0] = static_cast<char>(((s[0] << 2) | (s[1] >> 4)) & 0xFF);
    out[1] = static_cast<char>(((s[1] << 4) | (s[2] >> 2)) & 0xFF);
    out[2] = static_cast<char>(((s[2] << 6) | s[3]) & 0xFF);
}

}  // namespace

Base64Decoder::Base64Decoder(OutputStream& target) : target_(target) {}

void Base64Decoder::put(char character) {
    const unsigned char value = kTable[static_cast<unsigned char>(character)];
    if (value == kIgnored) return;
    sextets_[count_++] = value;
    if (count_ == 4) {
        char out[3];
        decodeGroup(sextets_, out);
        target_.write(out, 3);
        count_ = 0;
    }
}

void Base64Decoder::write(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = in + length;

    // Kept in locals so that the loop runs in registers, not through this.
    int count = count_;
    unsigned char sextets[4] = {sextets_[0], sextets_[1], sextets_[2], sextets_[3]};
    char chunk[kChunk];
    char* out = chunk;
    // Groups are stored without a bounds check, so three bytes must be free before each one.
    // kChunk is a multiple of 3, so a flush inside the loop hands over exactly 6144 bytes.
    char* const flushAt = chunk + kChunk - 3;
    while (in != end) {
        // Between groups, four alphabet characters in a row (nearly all of a
        // line) decode at once; four that hold any other character go through
        // the one-at-a-time step below until a group is complete again.
        if (count == 0) {
            while (end - in >= 4) {
                const unsigned a = kTable[in[0]];
                const unsigned b = kTable[in[1]];
                const unsigned c = kTable[in[2]];
                const unsigned d = kTable[in[3]];
                // One test covers four characters, since OR keeps a high bit set by any of them.
                // in has not moved yet, so the slow step reads the same characters again.
                if ((a | b | c | d) & kNotASextet) break;
                const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
                out[0] = static_cast<char>(group >> 16);
                out[1] = static_cast<char>((group >> 8) & 0xFF);
                out[2] = static_cast<char>(group & 0xFF);
                out += 3;
                in += 4;
                if (out > flushAt) {
                    target_.write(chunk, static_cast<int>(out - chunk));
                    out = chunk;
                }
            }
            // The fast loop may have used up the input, and the step below reads a character
            // without checking.
            if (in == end) break;
        }
        const unsigned char value = kTable[*in++];
        if (value == kIgnored) continue;
        sextets[count++] = value;
        if (count == 4) {
            decodeGroup(sextets, out);
            out += 3;
            count = 0;
            if (out > flushAt) {
                target_.write(chunk, static_cast<int>(out - chunk));
                out = chunk;
            }
        }
    }
    if (out != chunk) target_.write(chunk, static_cast<int>(out - chunk));
    count_ = count;
    for (int i = 0; i < 4; ++i) sextets_[i] = sextets[i];
}

void Base64Decoder::finish() {
    if (count_ > 0) {
        // With one pending character, the low two bits of the byte come from sextets_[1], which
        // may still hold a value of an earlier group.
        for (int i = count_; i < 4; ++i) sextets_[i] = 0;
        char out[3];
        decodeGroup(sextets_, out);
        target_.write(out, count_ == 3 ? 2 : 1);
        count_ = 0;
    }
    target_.flush();
}

}  // namespace vandra
