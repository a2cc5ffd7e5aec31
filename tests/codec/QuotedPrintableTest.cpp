#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/QuotedPrintable.h"

namespace vandra {
namespace {

std::string qp(const std::string& in, bool headerMode = false) {
    return encodeQuotedPrintable(in.data(), static_cast<int>(in.size()), headerMode).str();
}

// Undoes the encoding: "=" CR LF vanishes, "=HH" is one byte, the rest is
// taken as it stands.
std::string unQp(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out.push_back(in[i]);
        } else if (in.compare(i, 3, "=\r\n") == 0) {
            i += 2;
        } else {
            out.push_back(static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

std::string hex(unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{'=', digits[byte >> 4], digits[byte & 15]};
}

struct QpCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(QuotedPrintable, BodyModeCases) {
    const std::string a73(73, 'a');
    const std::vector<QpCase> cases = {
        {"long line gets a soft break after 75", std::string(100, 'a'),
         std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
        {"space before CR LF", "a \r\n", "a=20\r\n"},
        {"space before tab, tab before letter", "a \tb", "a=20\tb"},
        {"space at the very end", "a ", "a=20"},
        {"tab at the very end", "a\t", "a=09"},
        {"space before an 8-bit byte", "a \xe9", "a=20=E9"},
        {"space before DEL stays plain", "a \x7f", "a =7F"},
        {"dot at the start of the input", ".x", "=2Ex"},
        {"dot after a line feed", "a\n.b", "a\r\n=2Eb"},
        // A lone CR is data: sent bare it would be a line end to some servers.
        {"bare CR is encoded", "a\r.b", "a=0D.b"},
        {"dot elsewhere", "a.b", "a.b"},
        {"equals sign", "a=b", "a=3Db"},
        {"control byte", std::string("a\0b\x1b", 4), "a=00b=1B"},
        {"line ends become CR LF", "a\r\n\r\nb\n\n", "a\r\n\r\nb\r\n\r\n"},
        {"encoded byte after 73 columns", a73 + "\xe9" + std::string(80, 'a'),
         a73 + "=\r\n=E9" + std::string(72, 'a') + "=\r\n" + std::string(8, 'a')},
        {"encoded byte fits at column 73", std::string(72, 'a') + "\xe9" + "b",
         std::string(72, 'a') + "=E9=\r\nb"},
        {"dot after a soft break is encoded", std::string(75, 'a') + ".b",
         std::string(75, 'a') + "=\r\n=2Eb"},
        {"line feed resets the column", std::string(70, 'a') + "\n" + std::string(75, 'b'),
         std::string(70, 'a') + "\r\n" + std::string(75, 'b')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qp(c.input), c.expected) << c.name;
    }
}

TEST(QuotedPrintable, FullyEncodedInputGivesFullLines) {
    for (std::size_t size : {1u, 24u, 25u, 26u, 50u, 51u, 1000u}) {
        const std::string out = qp(std::string(size, '\xff'));
        const std::size_t breaks = (size + 24) / 25 - 1;
        ASSERT_EQ(out.size(), size * 3 + breaks * 3) << size;
        if (breaks > 0) {
            EXPECT_EQ(out.find("=\r\n"), 75u) << size;
        }
    }
}

TEST(QuotedPrintable, HeaderModeCases) {
    EXPECT_EQ(qp("Gr\xfc\xdf"
                 "e an alle?",
                 true),
              "Gr=FC=DFe=20an=20alle=3F");
    EXPECT_EQ(qp("a_b\tc", true), "a=5Fb=09c");
    EXPECT_EQ(qp("a\r\nb", true), "a\r\nb");
    // No soft breaks however long the value.
    const std::string longValue = qp(std::string(300, '\xe9'), true);
    EXPECT_EQ(longValue.size(), 900u);
    EXPECT_EQ(longValue.find('\n'), std::string::npos);
}

TEST(QuotedPrintable, EveryByteValueInBothModes) {
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        const std::string input = std::string("x") + static_cast<char>(byte) + "x";

        const bool bodyPlain = byte == '\t' || (byte >= 32 && byte <= 126 && byte != '=');
        const bool headerPlain =
            byte == '\n' || byte == '\r' ||
            (byte > 32 && byte <= 126 && byte != '=' && byte != '?' && byte != '_' && byte != '.');
        const std::string encoded = "x" + hex(byte) + "x";

        const std::string body = byte == '\n' ? "x\r\nx" : bodyPlain ? input : encoded;
        EXPECT_EQ(qp(input), body) << "body, byte " << value;
        EXPECT_EQ(qp(input, true), headerPlain ? input : encoded) << "header, byte " << value;
        // As the last byte of the input: only the blanks change.
        const std::string last = std::string("x") + static_cast<char>(byte);
        const bool lastPlain = bodyPlain && byte != ' ' && byte != '\t';
        const std::string lastBody = byte == '\n' ? "x\r\n" : lastPlain ? last : "x" + hex(byte);
        EXPECT_EQ(qp(last), lastBody) << "last, byte " << value;
    }
}

TEST(QuotedPrintable, RandomInputKeepsLinesWithin76AndDecodesBack) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        std::string input(5000, '\0');
        for (auto& c : input) {
            // Mostly text, with line ends, blanks and 8-bit bytes mixed in.
            const unsigned pick = random() % 100;
            c = pick < 60   ? static_cast<char>('a' + random() % 26)
                : pick < 70 ? ' '
                : pick < 73 ? '\n'
                : pick < 75 ? '.'
                            : static_cast<char>(random() % 256);
        }
        const std::string out = qp(input);
        std::size_t lineLength = 0;
        for (const char c : out) {
            if (c == '\n') {
                lineLength = 0;
            } else if (c != '\r') {
                ASSERT_LE(++lineLength, 76u) << "round " << round;
            }
            const auto u = static_cast<unsigned char>(c);
            ASSERT_TRUE(u == '\r' || u == '\n' || u == '\t' || (u >= 32 && u <= 126));
        }
        // Line feeds come back as the CR LF line ends they were sent as.
        std::string lines;
        for (const char c : input) {
            if (c == '\n' && (lines.empty() || lines.back() != '\r')) lines += '\r';
            lines += c;
        }
        EXPECT_EQ(unQp(out), lines) << "round " << round;
        EXPECT_EQ(unQp(qp(input, true)), input) << "round " << round;
    }
}

TEST(QuotedPrintable, NothingIn) {
    EXPECT_TRUE(encodeQuotedPrintable(nullptr, 5, false).empty());
    EXPECT_TRUE(encodeQuotedPrintable("abc", 0, false).empty());
    EXPECT_TRUE(encodeQuotedPrintable("abc", -3, true).empty());
}

TEST(EncodeHeaderWord, EncodesOnlyEightBitValuesWhenEnabled) {
    const SharedString latin(
        "Gr\xfc\xdf"
        "e an alle?");
    EXPECT_EQ(encodeHeaderWord(latin, "iso-8859-1", true),
              "=?iso-8859-1?q?Gr=FC=DFe=20an=20alle=3F?=");
    EXPECT_EQ(encodeHeaderWord(latin, "iso-8859-1", false), latin);
    // Byte 127 is above 126.
    EXPECT_EQ(encodeHeaderWord("a\x7f", "us-ascii", true), "=?us-ascii?q?a=7F?=");

    const SharedString ascii("Plain subject? yes_really.");
    const SharedString same = encodeHeaderWord(ascii, "iso-8859-1", true);
    EXPECT_TRUE(same.sharesBodyWith(ascii));
    EXPECT_TRUE(encodeHeaderWord("", "utf-8", true).empty());

    // A long value becomes words of at most 75 characters, one space apart
    // (where the header is folded), that hold the whole value.
    const std::string longValue(200, '\xe9');
    const SharedString words = encodeHeaderWord(SharedString(longValue), "iso-8859-1", true);
    EXPECT_EQ(words.view().find('\n'), std::string_view::npos);
    std::string payload;
    std::istringstream split(words.str());
    for (std::string word; split >> word;) {
        EXPECT_LE(word.size(), 75u) << word;
        ASSERT_EQ(word.rfind("=?iso-8859-1?q?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        payload += word.substr(15, word.size() - 17);
    }
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "=E9";
    EXPECT_EQ(payload, expected);
}

TEST(EncodeHeaderWord, WordsEndBetweenUtf8CharactersAndLookalikesAreEncoded) {
    // Two-, three- and four-byte characters: no word may end inside one.
    std::string text;
    for (int i = 0; i < 30; ++i) text += "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80 ";
    const SharedString words = encodeHeaderWord(SharedString(text), "utf-8", true);
    std::istringstream split(words.str());
    for (std::string word; split >> word;) {
        EXPECT_LE(word.size(), 75u);
        const std::string payload = word.substr(10, word.size() - 12);  // =?utf-8?q? ... ?=
        // A word starts with no continuation byte.
        ASSERT_GE(payload.size(), 3u);
        const int first = std::stoi(payload.substr(1, 2), nullptr, 16);
        EXPECT_NE(first & 0xC0, 0x80) << word;
    }
    // Text a reader would decode is encoded, also where encoding is off, and
    // so is a word too long for a line; plain ASCII is left alone.
    EXPECT_EQ(encodeHeaderWord("=?utf-8?q?x?=", "us-ascii", false),
              "=?us-ascii?q?=3D=3Futf-8=3Fq=3Fx=3F=3D?=");
    EXPECT_NE(encodeHeaderWord(SharedString(std::string(1000, 'a')), "us-ascii", false).view().find(
                  "=?us-ascii?q?"),
              std::string_view::npos);
    EXPECT_EQ(encodeHeaderWord("a = b? c ?= d", "us-ascii", false), "a = b? c ?= d");
    EXPECT_EQ(encodeHeaderWord("x=?", "us-ascii", true), "x=?");
}

}  // namespace
}  // namespace vandra
