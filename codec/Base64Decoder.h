// Base64Decoder: streaming base64 decoding (RFC 2045, section 6.8).
//
// Characters of the standard alphabet are collected four at a time and
// written to the target as three bytes. Every other character ("=" padding,
// spaces, line breaks, anything else) is ignored, so no input can make the
// decoder fail or write more than three bytes per four alphabet characters.
// finish decodes a truncated last group as far as it goes (one pending
// character or two give one byte, three give two), hands every decoded byte
// on, then flushes the target.
//
// write(data, length) is the fast path: between groups it decodes sixteen
// alphabet characters at a time, then four, through tables that hold each
// character's six bits already in place; characters that hold any other
// character go one at a time until a group is complete again. Its output is
// the same as put called for every character, however the input is split
// across calls.
//
// Decoded bytes collect in the decoder's own block of kBlock bytes and go to
// the target in whole blocks (one call per block, not per line of input), so
// the target has all of them only after finish. The target is borrowed and
// must outlive the decoder.
#pragma once

#include <cstdint>

#include "codec/OutputStream.h"

namespace vandra {

class Base64Decoder {
public:
    static constexpr int kBlock = 16 * 1024;

    explicit Base64Decoder(OutputStream& target);
    Base64Decoder(const Base64Decoder&) = delete;
    Base64Decoder& operator=(const Base64Decoder&) = delete;

    void put(char character);
    void write(const char* data, int length);
    void finish();

private:
    void handOn();

    OutputStream& target_;
    // Characters of the group begun (0 to 3) and their bits, first ones high.
    int count_ = 0;
    std::uint32_t group_ = 0;
    int held_ = 0;
    // Room for the block and the bytes a wide store writes past its three.
    char block_[kBlock + 8];
};

}  // namespace vandra
