#include "codec/Base64Encoder.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace vandra {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Big enough that the per-chunk virtual call disappears in the noise, small
// enough for the stack; leaves room for one group and a line break.
constexpr int kChunk = 32768;

inline char* encodeGroup(const unsigned char* in, char* out) {
    const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    return out + 4;
}

// Two output characters for every 12-bit value: half the lookups per group.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// count whole groups from in to out, the portable way.
char* encodeGroupsPlain(const unsigned char* in, int count, char* out) {
    for (; count > 0; --count, in += 3, out += 4) {
        const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
        std::memcpy(out, kPairs.pairs[v >> 12], 2);
        std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
    }
    return out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four groups at a time with SSSE3: the twelve input bytes are spread to one
// 32-bit lane per group, each lane is cut into its four 6-bit values by two
// multiplies, and the values become characters by adding the offset of their
// range of the alphabet. Each block reads 16 bytes for the 12 it uses.
__attribute__((target("ssse3"))) void encodeBlocksWide(const unsigned char* in, int blocks,
                                                       char* out) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i offsets =
        _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    for (; blocks > 0; --blocks, in += 12, out += 16) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0FC0FC00)),
                                             _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003F03F0)),
                                            _mm_set1_epi32(0x01000010));
        v = _mm_or_si128(high, low);
        // 0..25 -> range 0 ('A'), 26..51 -> 1 ('a'), 52..61 -> 2..11 (digits),
        // 62 -> 12 ('+'), 63 -> 13 ('/').
        __m128i range = _mm_subs_epu8(v, _mm_set1_epi8(51));
        range = _mm_sub_epi8(range, _mm_cmpgt_epi8(v, _mm_set1_epi8(25)));
        v = _mm_add_epi8(v, _mm_shuffle_epi8(offsets, range));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
}

bool hasWideCoder() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

// count whole groups from in to out; no byte at or after end is read.
char* encodeGroups(const unsigned char* in, int count, char* out, const unsigned char* end) {
    static const bool wide = hasWideCoder();
    const long readable = end - in;
    if (wide && count >= 4 && readable >= 16) {
        int blocks = count / 4;
        const long safe = (readable - 16) / 12 + 1;
        if (blocks > safe) blocks = static_cast<int>(safe);
        encodeBlocksWide(in, blocks, out);
        in += 12 * blocks;
        out += 16 * blocks;
        count -= 4 * blocks;
    }
    return encodeGroupsPlain(in, count, out);
}
#else
char* encodeGroups(const unsigned char* in, int count, char* out, const unsigned char*) {
    return encodeGroupsPlain(in, count, out);
}
#endif

}  // namespace

Base64Encoder::Base64Encoder(OutputStream& target, int lineLength)
    : target_(target), lineLength_(lineLength > 0 ? lineLength : 0), lineBreaks_(lineLength > 0) {}

void Base64Encoder::writeGroup() {
    char out[6];
    char* end = encodeGroup(group_, out);
    if (pending_ < 3) out[3] = '=';
    if (pending_ < 2) out[2] = '=';
    pending_ = 0;
    column_ += 4;
    if (lineBreaks_ && column_ >= lineLength_) {
        *end++ = '\r';
        *end++ = '\n';
        column_ = 0;
    }
    target_.write(out, static_cast<int>(end - out));
}

void Base64Encoder::write(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = in + length;

    while (pending_ != 0 && in != end) put(static_cast<char>(*in++));

    // A line of lineLength_ characters is ceil(lineLength_ / 4) groups: the
    // group that reaches the length or passes it ends the line.
    const int groupsPerLine = lineBreaks_ ? (lineLength_ + 3) / 4 : kChunk / 4;
    char chunk[kChunk];
    char* out = chunk;
    while (end - in >= 3) {
        int groups = lineBreaks_ ? groupsPerLine - column_ / 4 : groupsPerLine;
        const int whole = static_cast<int>((end - in) / 3);
        if (groups > whole) groups = whole;
        const int room = static_cast<int>((chunk + kChunk - 2 - out) / 4);
        if (groups > room) groups = room;
        out = encodeGroups(in, groups, out, end);
        in += 3 * groups;
        column_ += 4 * groups;
        if (lineBreaks_ && column_ >= lineLength_) {
            *out++ = '\r';
            *out++ = '\n';
            column_ = 0;
        }
        if (chunk + kChunk - out < 6) {
            target_.write(chunk, static_cast<int>(out - chunk));
            out = chunk;
        }
    }
    if (out != chunk) target_.write(chunk, static_cast<int>(out - chunk));
    // Without line breaks only whether a line was started counts (and the
    // count must not overflow on a long input).
    if (!lineBreaks_ && column_ > 0) column_ = 4;

    while (in != end) put(static_cast<char>(*in++));
}

void Base64Encoder::finish() {
    if (pending_ > 0) {
        for (int i = pending_; i < 3; ++i) group_[i] = 0;
        writeGroup();
    }
    if (column_ > 0) {
        target_.write("\r\n", 2);
        column_ = 0;
    }
    target_.flush();
}

}  // namespace vandra
