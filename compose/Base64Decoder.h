// Base64Decoder: streaming base64 decoding (RFC 2045, section 6.8).
//
// Characters of the standard alphabet are collected four at a time and
// written to the target as three bytes. Every other character ("=" padding,
// spaces, line breaks, anything else) is ignored, so no input can make the
// decoder fail or write more than three bytes per four alphabet characters.
// finish decodes a truncated last group as far as it goes (one pending
// character or two give one byte, three give two), then flushes the target.
//
// write(data, length) is the fast path: between groups it decodes four
// alphabet characters at a time; four that hold any other character go one
// character at a time until a group is complete again. It hands the target
// whole chunks of decoded bytes. Its output is the same as put called for
// every character, however the input is split across calls. The target is
// borrowed and must outlive the decoder.
#pragma once

#include "compose/OutputStream.h"

namespace vandra {

class Base64Decoder {
public:
    explicit Base64Decoder(OutputStream& target);

    void put(char character);
    void write(const char* data, int length);
    void finish();

private:
    OutputStream& target_;
    int count_ = 0;
    unsigned char sextets_[4] = {0, 0, 0, 0};
};

}  // namespace vandra
