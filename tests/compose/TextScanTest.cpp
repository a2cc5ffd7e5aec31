/*
 * Feeds text to TextScan in one or more blocks and checks what it has gathered: whether bytes
 * above 127 occur, whether the text is valid UTF-8, how long the longest line is, and whether the
 * text must be encoded for transport. The scanner keeps its state between add calls, so each case
 * starts with a fresh one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/TextScan.h"

namespace vandra {
namespace {

TEST(TextScan, TellsUtf8FromOtherEightBitText) {
    struct Case {
        const char* what;
        std::string text;
        bool eightBit;
        bool utf8;
    };
    // Plain ASCII counts as UTF-8 without being eight-bit, so the two answers must be read
    // together. A character left unfinished when the input stops makes utf8() false.
    const std::vector<Case> cases = {
        {"ASCII", "plain text\r\n", false, true},
        {"two, three and four bytes", "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80", true, true},
        {"Latin-1", "Gr\xfc\xdf" "e", true, false},
        {"overlong slash", "\xc0\xaf", true, false},
        {"overlong three bytes", "\xe0\x80\xaf", true, false},
        {"surrogate", "\xed\xa0\x80", true, false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", true, false},
        {"lone continuation", "a\x80", true, false},
        {"cut at the end", "ok \xe2\x82", true, false},
        {"cut by ASCII", "\xe2\x82x", true, false},
        // Within longer plain text, at every alignment.
        {"long, UTF-8", std::string(13, 'a') + "\xc3\xa4" + std::string(13, 'b'), true, true},
        {"long, cut", std::string(20, 'a') + "\xe2\x82" + std::string(20, 'b'), true, false},
        {"long, Latin-1", std::string(17, 'a') + "\xe9\tb" + std::string(9, 'c'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole, and split at every offset: a character may run across blocks.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            // The first and last cuts pass one empty block, which must change nothing. With the
            // euro sign, one cut leaves E2 in the first block and 82 AC in the second, and the
            // answer must still be true.
            TextScan scan;
            scan.add(c.text.data(), cut);
            scan.add(c.text.data() + cut, c.text.size() - cut);
            EXPECT_EQ(scan.eightBit(), c.eightBit);
            EXPECT_EQ(scan.utf8(), c.utf8) << "cut at " << cut;
        }
    }
}

TEST(TextScan, LongLinesNulsAndEightBitNeedEncoding) {
    struct Case {
        const char* what;
        std::string text;
        bool overTransportWithEightBit;
        bool overTransportWithout;
    };
    // The flag says whether the transport takes eight-bit bytes. It matters only for the last
    // case; a NUL or a line above 998 bytes, line end not counted, needs encoding either way.
    const std::vector<Case> cases = {
        {"998 bytes", std::string(998, 'a') + "\r\n", false, false},
        {"999 bytes", std::string(999, 'a') + "\r\n", true, true},
        {"999 bytes at the end", "x\n" + std::string(999, 'a'), true, true},
        // Bare CR and LF end lines too: the wire sends each as CR LF.
        {"bare line ends", std::string(600, 'a') + "\r" + std::string(600, 'b') + "\n", false,
         false},
        {"NUL", std::string("a\0b", 3), true, true},
        {"8-bit", "caf\xe9", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextScan scan;
        scan.add(c.text);
        EXPECT_EQ(scan.needsEncoding(true), c.overTransportWithEightBit);
        EXPECT_EQ(scan.needsEncoding(false), c.overTransportWithout);
    }
    TextScan split;
    split.add(std::string(500, 'a'));
    split.add(std::string(500, 'a'));
    // No line end lies between the two blocks, so 500 + 500 bytes make one line.
    EXPECT_EQ(split.longestLine(), 1000u);
    // Line ends and tabs among long runs of plain text, at odd places.
    TextScan mixed;
    mixed.add(std::string(37, 'a') + "\t" + std::string(30, 'b') + "\n" + std::string(3, 'c') +
              "\r\n" + std::string(61, 'd'));
    // The first line wins with 37 + 1 + 30 = 68 bytes: the tab counts, the line end does not. The
    // others have 3 and 61.
    EXPECT_EQ(mixed.longestLine(), 68u);
}

}  // namespace
}  // namespace vandra
