#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/Base64Decoder.h"
#include "codec/Base64Encoder.h"
#include "codec/CoderTestData.h"
#include "codec/MemoryOutputStream.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::randomBytes;

std::string encode(const std::string& in, int lineLength) {
    MemoryOutputStream out;
    Base64Encoder encoder(out, lineLength);
    encoder.write(in.data(), static_cast<int>(in.size()));
    encoder.finish();
    return out.release();
}

std::string decode(const std::string& in) {
    MemoryOutputStream out;
    Base64Decoder decoder(out);
    decoder.write(in.data(), static_cast<int>(in.size()));
    decoder.finish();
    return out.release();
}

// Counts flushes, to see that finish hands the data on.
class CountingStream final : public OutputStream {
public:
    std::string bytes;
    int flushes = 0;

protected:
    void putByte(char byte) override { bytes.push_back(byte); }
    void writeBytes(const char* data, int length) override { bytes.append(data, length); }
    void flushOutput() override { ++flushes; }
};

TEST(Base64Encoder, ShortInputs) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"abc", "YWJj\r\n"},
        {"ab", "YWI=\r\n"},
        {"a", "YQ==\r\n"},
        {"", ""},
        {std::string("\0\0\0", 3), "AAAA\r\n"},
        {"\xff\xff\xff", "////\r\n"},
        {"\xfb\xef", "++8=\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.in, 0), c.out) << c.in;
        EXPECT_EQ(encode(c.in, 72), c.out) << c.in;
    }
}

TEST(Base64Encoder, LineBreaks) {
    // 54 bytes fill one 72-character line exactly: no second break at finish.
    const std::string line54 = encode(std::string(54, 'x'), 72);
    EXPECT_EQ(line54.size(), 74u);
    EXPECT_EQ(line54.substr(72), "\r\n");

    const std::string line55 = encode(std::string(55, 'x'), 72);
    EXPECT_EQ(line55.substr(72), "\r\neA==\r\n");

    // A length that is no multiple of 4 breaks after the group that reaches it.
    const std::string odd = encode(std::string(200, 'x'), 70);
    EXPECT_EQ(odd.find("\r\n"), 72u);

    // Without line breaks everything is one line, ended at finish.
    const std::string flat = encode(std::string(3000, 'x'), 0);
    EXPECT_EQ(flat.size(), 4002u);
    EXPECT_EQ(flat.find('\r'), 4000u);
    EXPECT_EQ(encode(std::string(300, 'x'), -5), flat.substr(0, 400) + "\r\n");
}

TEST(Base64Encoder, FinishFlushesAndIsSafeToRepeat) {
    CountingStream out;
    Base64Encoder encoder(out, 72);
    encoder.put('a');
    encoder.finish();
    encoder.finish();
    EXPECT_EQ(out.bytes, "YQ==\r\n");
    EXPECT_EQ(out.flushes, 2);
}

TEST(Base64, RoundTripsRandomData) {
    for (int lineLength : {0, 72, 76}) {
        for (std::size_t size = 0; size <= 3000; size += size < 20 ? 1 : 97) {
            const std::string data = randomBytes(size, static_cast<unsigned>(size));
            const std::string text = encode(data, lineLength);
            ASSERT_EQ(decode(text), data) << "size " << size << ", line length " << lineLength;
            if (lineLength > 0) {
                for (std::size_t at = 0; at < text.size();) {
                    const std::size_t end = text.find("\r\n", at);
                    ASSERT_NE(end, std::string::npos);
                    ASSERT_LE(end - at, static_cast<std::size_t>(lineLength));
                    at = end + 2;
                }
            }
        }
    }
}

TEST(Base64, EverySplitGivesTheSameOutput) {
    const std::string data = randomBytes(230, 7);
    const std::string whole = encode(data, 72);

    std::string bytewise;
    {
        MemoryOutputStream out;
        Base64Encoder encoder(out, 72);
        for (const char c : data) encoder.put(c);
        encoder.finish();
        bytewise = out.release();
    }
    EXPECT_EQ(bytewise, whole);

    for (std::size_t split = 0; split <= data.size(); ++split) {
        MemoryOutputStream out;
        Base64Encoder encoder(out, 72);
        encoder.write(data.data(), static_cast<int>(split));
        encoder.write(data.data() + split, static_cast<int>(data.size() - split));
        encoder.finish();
        ASSERT_EQ(out.view(), whole) << "split " << split;
    }
    // A single put between two blocks leaves a partial group for the block
    // path to pick up.
    for (std::size_t split = 0; split < data.size(); ++split) {
        MemoryOutputStream out;
        Base64Encoder encoder(out, 72);
        encoder.write(data.data(), static_cast<int>(split));
        encoder.put(data[split]);
        encoder.write(data.data() + split + 1, static_cast<int>(data.size() - split - 1));
        encoder.finish();
        ASSERT_EQ(out.view(), whole) << "put at " << split;
    }

    for (std::size_t split = 0; split <= whole.size(); ++split) {
        MemoryOutputStream out;
        Base64Decoder decoder(out);
        decoder.write(whole.data(), static_cast<int>(split));
        for (std::size_t i = split; i < whole.size(); ++i) decoder.put(whole[i]);
        decoder.finish();
        ASSERT_EQ(out.view(), data) << "split " << split;
    }
}

TEST(Base64Decoder, BlockPathMatchesOneCharacterAtATimeForEverySplit) {
    // Whole groups for the four-at-once path, broken up by characters outside
    // the alphabet at every position within a group: line ends, a space,
    // padding in the middle and at the end, bytes above 127.
    const std::string text =
        "QUJDREVGR0hJSktM\r\nTU5P UFFSU1RVVldY\nWVo=MDEy=Mzo0NTY3\x80ODk+/w=="
        "\t\tYWJjZGVm*Z2hp\r\nams";
    std::string expected;
    {
        MemoryOutputStream out;
        Base64Decoder decoder(out);
        for (const char c : text) decoder.put(c);
        decoder.finish();
        expected = out.release();
    }
    EXPECT_EQ(expected.substr(0, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");

    for (std::size_t first = 0; first <= text.size(); ++first) {
        for (std::size_t second = first; second <= text.size(); ++second) {
            MemoryOutputStream out;
            Base64Decoder decoder(out);
            decoder.write(text.data(), static_cast<int>(first));
            decoder.write(text.data() + first, static_cast<int>(second - first));
            decoder.write(text.data() + second, static_cast<int>(text.size() - second));
            decoder.finish();
            ASSERT_EQ(out.view(), expected) << "splits at " << first << " and " << second;
        }
    }
}

TEST(Base64, LargeInputCrossesChunks) {
    const std::string data = randomBytes(1 << 20, 3);
    const std::string text = encode(data, 72);
    const std::size_t characters = (data.size() + 2) / 3 * 4;
    EXPECT_EQ(text.size(), characters + (characters + 71) / 72 * 2);
    EXPECT_EQ(decode(text), data);

    // The decoder's output block fills and is handed on at every offset
    // within a group, whether bytes come one at a time or in odd pieces.
    MemoryOutputStream single;
    Base64Decoder one(single);
    for (const char c : text) one.put(c);
    one.finish();
    EXPECT_TRUE(single.view() == data);
    MemoryOutputStream pieces;
    Base64Decoder odd(pieces);
    for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step % 37 + 5) {
        odd.write(text.data() + at, static_cast<int>(std::min(step, text.size() - at)));
    }
    odd.finish();
    EXPECT_TRUE(pieces.view() == data);
}

TEST(Base64Decoder, IgnoresWhatIsNotInTheAlphabet) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"YW Jj\r\n", "abc"},     {"YQ", "a"}, {"YWI", "ab"}, {"YQ==", "a"}, {"YWI=", "ab"},
        {"=Y=W=J=j=", "abc"},     {"Y", "`"},  // a lone character still gives its one byte
        {"!!*\x80\xff\t-_.", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.in), c.out) << c.in;
    }

    // Every byte value: only the 64 alphabet characters count.
    std::string all;
    std::string alphabetOnly;
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        all.push_back(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/') {
            alphabetOnly.push_back(c);
        }
    }
    EXPECT_EQ(alphabetOnly.size(), 64u);
    EXPECT_EQ(decode(all), decode(alphabetOnly));
    EXPECT_EQ(encode(decode(alphabetOnly), 0), alphabetOnly + "\r\n");
}

TEST(Base64, PythonDecodesWhatWeEncode) {
    const std::string data = randomBytes(100000, 11);
    test::TempDir dir;
    const std::string raw = dir.write("raw.bin", data);
    const std::string text = dir.write("text.b64", encode(data, 72));
    EXPECT_EQ(test::pythonChecks(
                  "import base64,sys; t=open(sys.argv[1],\"rb\").read(); "
                  "r=open(sys.argv[2],\"rb\").read(); "
                  "ok=all(len(l)==72 for l in t.split(b\"\\r\\n\")[:-2]); "
                  "sys.exit(0 if ok and "
                  "base64.b64decode(t.replace(b\"\\r\\n\",b\"\"),validate=True)==r else 1)",
                  text, raw),
              0);
}

TEST(MemoryOutputStream, LimitCutsAndResetEmpties) {
    MemoryOutputStream out(2, 5);
    out.write("abc");
    EXPECT_FALSE(out.truncated());
    out.write("defg", 4);
    out.put('h');
    EXPECT_EQ(out.view(), "abcde");
    EXPECT_TRUE(out.truncated());
    EXPECT_EQ(out.data()[out.size()], '\0');
    out.reset();
    EXPECT_EQ(out.size(), 0);
    EXPECT_FALSE(out.truncated());
    out.write(nullptr);
    out.write("xy", -1);
    out.put('z');
    EXPECT_EQ(out.view(), "z");
}

}  // namespace
}  // namespace vandra
