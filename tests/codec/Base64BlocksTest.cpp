// The block coders against a plain reference: every input length around the
// block sizes, every line length that changes how lines end, all byte values.
#include <gtest/gtest.h>

#include <string>

#include "codec/Base64Decoder.h"
#include "codec/Base64Encoder.h"
#include "codec/MemoryOutputStream.h"

namespace vandra {
namespace {

// Three bytes to four characters, CR LF after the group that reaches the line
// length, padding at the end, a started line ended.
std::string reference(const std::string& in, int lineLength) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int column = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? alphabet[v & 63] : '=';
        column += 4;
        if (lineLength > 0 && column >= lineLength) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column > 0) out += "\r\n";
    return out;
}

TEST(Base64Blocks, EncoderMatchesTheReference) {
    std::string bytes;
    for (int i = 0; i < 700; ++i) bytes += static_cast<char>((i * 167 + i / 256) & 0xFF);
    for (const int lineLength : {0, 1, 4, 5, 16, 17, 64, 72, 76, 100}) {
        for (std::size_t size = 0; size <= bytes.size(); size += size < 80 ? 1 : 37) {
            SCOPED_TRACE("line " + std::to_string(lineLength) + ", size " + std::to_string(size));
            const std::string in = bytes.substr(0, size);
            // One write, and the same bytes split where a block would straddle.
            MemoryOutputStream whole, split;
            Base64Encoder a(whole, lineLength), b(split, lineLength);
            a.write(in.data(), static_cast<int>(in.size()));
            a.finish();
            const std::size_t cut = size / 3 + 1 < size ? size / 3 + 1 : size;
            b.write(in.data(), static_cast<int>(cut));
            b.write(in.data() + cut, static_cast<int>(size - cut));
            b.finish();
            const std::string expected = reference(in, lineLength);
            ASSERT_EQ(whole.release(), expected);
            ASSERT_EQ(split.release(), expected);
        }
    }
}

TEST(Base64Blocks, LongInputWithoutLineBreaksEndsWithOneLineEnd) {
    const std::string in(300000, '\xFB');
    MemoryOutputStream out;
    Base64Encoder encoder(out, 0);
    for (int i = 0; i < 3; ++i) encoder.write(in.data(), static_cast<int>(in.size()));
    encoder.finish();
    const std::string text = out.release();
    ASSERT_EQ(text.size(), 1200000u + 2);
    EXPECT_EQ(text.find('\r'), text.size() - 2);
    MemoryOutputStream back;
    Base64Decoder decoder(back);
    decoder.write(text.data(), static_cast<int>(text.size()));
    decoder.finish();
    EXPECT_EQ(back.release(), in + in + in);
}

}  // namespace
}  // namespace vandra
