/*
 * Encodes bytes as base64 and can break the output into lines. write first completes a pending
 * group through put, then encodes whole groups into a stack chunk, and gives the one or two bytes
 * left over to put. writeGroup and write advance the same column_, so line breaks do not depend on
 * which of them wrote a group. finish pads the last group, ends an open line and flushes the
 * target, so it comes after the last byte.
 */
#include "compose/Base64Encoder.h"

namespace vandra {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Big enough that the per-chunk virtual call disappears in the noise, small
// enough for the stack; leaves room for one group and a line break.
constexpr int kChunk = 8192;

inline char* encodeGroup(const unsigned char* in, char* out) {
    const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    return out + 4;
}

}  // namespace

// A length of zero or less turns line breaks off.
Base64Encoder::Base64Encoder(OutputStream& target, int lineLength)
    : target_(target), lineLength_(lineLength > 0 ? lineLength : 0), lineBreaks_(lineLength > 0) {}

void Base64Encoder::writeGroup() {
    char out[6];
    char* end = encodeGroup(group_, out);
    // One pending byte leaves two characters and "==", two leave three and "=". This has to happen
    // before pending_ is reset.
    if (pending_ < 3) out[3] = '=';
    if (pending_ < 2) out[2] = '=';
    pending_ = 0;
    column_ += 4;
    // A break comes only after a whole group, so a lineLength_ of 70 gives lines of 72 characters.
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

    char chunk[kChunk];
    char* out = chunk;
    // Six bytes are the most one round adds: four characters and CR LF.
    char* const flushAt = chunk + kChunk - 6;
    while (end - in >= 3) {
        out = encodeGroup(in, out);
        in += 3;
        column_ += 4;
        if (lineBreaks_ && column_ >= lineLength_) {
            *out++ = '\r';
            *out++ = '\n';
            column_ = 0;
        }
        if (out > flushAt) {
            target_.write(chunk, static_cast<int>(out - chunk));
            out = chunk;
        }
    }
    if (out != chunk) target_.write(chunk, static_cast<int>(out - chunk));

    while (in != end) put(static_cast<char>(*in++));
}

void Base64Encoder::finish() {
    if (pending_ > 0) {
        for (int i = pending_; i < 3; ++i) group_[i] = 0;
        writeGroup();
    }
    // column_ also counts when line breaks are off, so unbroken output still ends with one CR LF.
    if (column_ > 0) {
        target_.write("\r\n", 2);
        column_ = 0;
    }
    target_.flush();
}

}  // namespace vandra
