// The encoder for a text in blocks gives what the one-call encoder gives for
// the whole text, wherever the text is cut.
#include <gtest/gtest.h>

#include <string>

#include "codec/QuotedPrintable.h"
#include "codec/QuotedPrintableEncoder.h"

namespace vandra {
namespace {

std::string inBlocks(const std::string& text, std::size_t cut, std::size_t block) {
    QuotedPrintableEncoder encoder;
    std::string out;
    encoder.encode(text.data(), cut, out);
    for (std::size_t at = cut; at < text.size(); at += block)
        encoder.encode(text.data() + at, std::min(block, text.size() - at), out);
    encoder.finish(out);
    return out;
}

TEST(QuotedPrintableEncoderTest, EveryCutGivesTheWholeTextsEncoding) {
    const std::string texts[] = {
        "blank before the end \r\nand a tab\t\nlone CR\r.dot\n.\n",
        std::string(74, 'a') + "=b" + std::string(80, 'c') + "\r\n" + std::string(75, 'd') + ".e\n",
        "8-bit \xe9t\xe9 \xff\n \t\x01 = \r\r\n",
        "ends with a blank ",
        "ends with a CR\r",
    };
    for (const std::string& text : texts) {
        const SharedString whole =
            encodeQuotedPrintable(text.data(), static_cast<int>(text.size()), false);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(inBlocks(text, cut, text.size()), whole.view()) << "cut at " << cut;
        }
        EXPECT_EQ(inBlocks(text, 0, 1), whole.view()) << "one byte at a time";
    }
    // The encoder starts again after finish.
    QuotedPrintableEncoder encoder;
    std::string out;
    encoder.encode("a ", 2, out);
    encoder.finish(out);
    encoder.encode(".b", 2, out);
    encoder.finish(out);
    EXPECT_EQ(out, "a=20=2Eb");
}

}  // namespace
}  // namespace vandra
