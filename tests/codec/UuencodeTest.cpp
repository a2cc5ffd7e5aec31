#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/CoderTestData.h"
#include "codec/MemoryOutputStream.h"
#include "codec/UuDecoder.h"
#include "codec/UuEncoder.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::randomBytes;

std::string uuencode(const std::string& name, const std::string& data, bool doubleDots = false) {
    MemoryOutputStream out;
    UuEncoder encoder(name, out);
    encoder.doubleDots = doubleDots;
    encoder.encode(data.data(), static_cast<int>(data.size()));
    encoder.finish();
    return out.release();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        result.push_back(text.substr(at, end - at));
    }
    EXPECT_EQ(at, text.size()) << "text does not end with a line feed";
    return result;
}

// Decodes a whole encoded text the way a reader does: begin line, then each
// line up to "end".
std::string uudecode(const std::string& text, bool doubleDots = false, int capacity = 1 << 20) {
    const std::vector<std::string> all = lines(text);
    EXPECT_FALSE(all.empty());
    UuDecoder decoder(all.front(), capacity);
    decoder.doubleDots = doubleDots;
    for (std::size_t i = 1; i < all.size() && all[i] != "end"; ++i) {
        decoder.decodeLine(all[i].data(), static_cast<int>(all[i].size()));
    }
    return std::string(decoder.data(), static_cast<std::size_t>(decoder.size()));
}

TEST(UuEncoder, ThreeBytesMakeOneLine) {
    EXPECT_EQ(uuencode("cat.txt", "Cat"), "begin 644 cat.txt\n#0V%T\n`\nend\n");
    EXPECT_EQ(uuencode("empty", ""), "begin 644 empty\n`\nend\n");
    // Zero sextets are written as grave accents, short groups padded with zeros.
    EXPECT_EQ(uuencode("z", std::string(3, '\0')), "begin 644 z\n#````\n`\nend\n");
    EXPECT_EQ(uuencode("z", "a"), "begin 644 z\n!80``\n`\nend\n");
}

TEST(UuEncoder, LinesHoldFortyFiveBytes) {
    const std::vector<std::string> out = lines(uuencode("f", randomBytes(100, 1)));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[1].size(), 61u);
    EXPECT_EQ(out[1][0], 'M');
    EXPECT_EQ(out[2][0], 'M');
    EXPECT_EQ(out[3][0], '*');  // 10 bytes
    EXPECT_EQ(out[3].size(), 1u + 16u);
    EXPECT_EQ(out[4], "`");
    EXPECT_EQ(out[5], "end");
}

TEST(UuEncoder, BeginLineName) {
    const struct {
        std::string given;
        std::string line;
    } cases[] = {
        {"report.pdf", "begin 644 report.pdf"},
        {"dir/sub/report.pdf", "begin 644 report.pdf"},
        {"C:\\docs\\report.pdf", "begin 644 report.pdf"},
        {"mixed\\dir/x.bin", "begin 644 x.bin"},
        {"dir/", "begin 644 "},
        {"evil\r\n.\r\nQUIT", "begin 644 evil  .  QUIT"},
        {std::string(300, 'n'), "begin 644 " + std::string(255, 'n')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(uuencode(c.given, "")).front(), c.line) << c.given;
    }
}

TEST(UuEncoder, DoubleDotsOnlyForFourteenByteLines) {
    const std::string fourteen(14, 'q');
    const std::vector<std::string> plain = lines(uuencode("f", fourteen));
    const std::vector<std::string> doubled = lines(uuencode("f", fourteen, true));
    EXPECT_EQ(plain[1][0], '.');
    EXPECT_NE(plain[1][1], '.');
    EXPECT_EQ(doubled[1], "." + plain[1]);
    // Other lengths are not touched.
    EXPECT_EQ(uuencode("f", std::string(60, 'q'), true), uuencode("f", std::string(60, 'q')));
    // And the reader with its dot rule gets the data back.
    EXPECT_EQ(uudecode(uuencode("f", fourteen, true), true), fourteen);
}

TEST(UuEncoder, OwnBufferHoldsEverything) {
    const std::string data = randomBytes(5000, 2);
    UuEncoder encoder("dir/noname.txt", 1);
    encoder.encode(data.data(), static_cast<int>(data.size()));
    encoder.finish();
    const std::string expected = uuencode("noname.txt", data);
    EXPECT_EQ(std::string(encoder.data(), static_cast<std::size_t>(encoder.size())), expected);

    MemoryOutputStream borrowed;
    const UuEncoder onStream("x", borrowed);
    EXPECT_EQ(onStream.size(), 0);
}

TEST(Uuencode, RoundTripsRandomData) {
    for (std::size_t size = 0; size <= 3000; size += size < 50 ? 1 : 89) {
        const std::string data = randomBytes(size, static_cast<unsigned>(size) + 100);
        ASSERT_EQ(uudecode(uuencode("r.bin", data)), data) << "size " << size;
        ASSERT_EQ(uudecode(uuencode("r.bin", data, true), true), data) << "size " << size;
    }
}

TEST(Uuencode, BlocksOfWholeLinesGiveTheSameOutput) {
    const std::string data = randomBytes(45 * 9 + 7, 5);
    const std::string whole = uuencode("b", data);
    for (std::size_t split = 0; split <= data.size(); split += 45) {
        MemoryOutputStream out;
        UuEncoder encoder("b", out);
        encoder.encode(data.data(), static_cast<int>(split));
        encoder.encode(data.data() + split, static_cast<int>(data.size() - split));
        encoder.finish();
        ASSERT_EQ(out.view(), whole) << "split " << split;
    }
}

TEST(Uuencode, PythonDecodesWhatWeEncode) {
    const std::string data = randomBytes(20000, 9);
    test::TempDir dir;
    const std::string raw = dir.write("raw.bin", data);
    const std::string text = dir.write("text.uu", uuencode("raw.bin", data));
    EXPECT_EQ(test::pythonChecks(
                  "import binascii,sys; l=open(sys.argv[1],\"rb\").read().split(b\"\\n\"); "
                  "ok=l[0]==b\"begin 644 raw.bin\" and l[-3:]==[b\"`\",b\"end\",b\"\"]; "
                  "d=b\"\".join(binascii.a2b_uu(x) for x in l[1:-3]); "
                  "sys.exit(0 if ok and d==open(sys.argv[2],\"rb\").read() else 1)",
                  text, raw),
              0);
}

TEST(UuDecoder, BeginLine) {
    const struct {
        std::string line;
        int mode;
        std::string name;
    } cases[] = {
        {"begin 644 file.txt\r\n", 644, "file.txt"},
        {"begin 755 name with spaces.txt", 755, "name with spaces.txt"},
        {"begin   600\tx", 600, "x"},
        {"begin 644 ../../etc/passwd", 644, "../../etc/passwd"},
        {"begin 644", 644, ""},
        {"begin 644 \r\n", 644, ""},
        {"begin x.txt", 0, ""},
        {"BEGIN 644 x.txt", 0, ""},
        {"", 0, ""},
        {"begin 99999999999999999999 big", INT_MAX, "big"},
        {"begin -1 neg", -1, "neg"},
        {std::string("begin 644 a\0b", 13), 644, "a"},
        {"begin 644 " + std::string(400, 'n'), 644, std::string(255, 'n')},
    };
    for (const auto& c : cases) {
        const UuDecoder decoder(c.line, 10);
        EXPECT_EQ(decoder.mode(), c.mode) << c.line;
        EXPECT_EQ(decoder.name(), c.name) << c.line;
        EXPECT_EQ(decoder.size(), 0);
    }
}

TEST(UuDecoder, HostileLinesAreCut) {
    const struct {
        const char* name;
        std::string line;
        std::string out;
    } cases[] = {
        {"length says 45, line holds one group", "M0V%T", "Cat"},
        {"length says 3, two characters give one byte", "#0V", "C"},
        {"length says 3, three characters give two", "#0V%", "Ca"},
        {"length character only", "M", ""},
        {"zero-length line", "`", ""},
        {"grave accent decodes to zero", "#````", std::string(3, '\0')},
        {"more characters than stated", "!80``garbage", "a"},
    };
    for (const auto& c : cases) {
        UuDecoder decoder("begin 644 x", 100);
        decoder.decodeLine(c.line.data(), static_cast<int>(c.line.size()));
        EXPECT_EQ(std::string(decoder.data(), static_cast<std::size_t>(decoder.size())), c.out)
            << c.name;
    }

    // The largest length character with a long line: 63 bytes, no more.
    UuDecoder wide("begin 644 x", 1000);
    const std::string longLine = "_" + std::string(200, '!');
    wide.decodeLine(longLine.data(), static_cast<int>(longLine.size()));
    EXPECT_EQ(wide.size(), 63);

    // Nothing happens for a missing or empty line.
    UuDecoder none("begin 644 x", 10);
    none.decodeLine(nullptr, 10);
    none.decodeLine("#0V%T", 0);
    none.decodeLine("#0V%T", -4);
    none.doubleDots = true;
    none.decodeLine(".", 1);
    EXPECT_EQ(none.size(), 0);
}

TEST(UuDecoder, CapacityBoundsTheBuffer) {
    const std::string data = randomBytes(200, 4);
    const std::vector<std::string> encoded = lines(uuencode("x", data));
    for (int capacity : {0, 1, 10, 45, 46, 199, 200, 500}) {
        UuDecoder decoder(encoded.front(), capacity);
        for (std::size_t i = 1; i + 2 < encoded.size(); ++i) {
            decoder.decodeLine(encoded[i].data(), static_cast<int>(encoded[i].size()));
        }
        const int kept = capacity < 200 ? capacity : 200;
        EXPECT_EQ(decoder.size(), kept) << "capacity " << capacity;
        EXPECT_EQ(decoder.truncated(), capacity < 200) << "capacity " << capacity;
        EXPECT_EQ(std::string(decoder.data(), static_cast<std::size_t>(kept)),
                  data.substr(0, kept));
        decoder.terminate();
        EXPECT_EQ(decoder.size(), kept + 1);
        EXPECT_EQ(decoder.data()[kept], '\0');
    }
}

}  // namespace
}  // namespace vandra
