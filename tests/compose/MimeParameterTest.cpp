/*
 * Checks how MimeParameter writes a parameter value: quoted, percent-encoded with its charset, or
 * cut into numbered pieces, and which plain name fallback gives. The first test compares fixed
 * inputs with fixed outputs; the second parses the written form back and joins its pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/MimeParameter.h"

namespace vandra {
namespace {

TEST(MimeParameter, PlainValuesAreQuotedOthersExtended) {
    EXPECT_EQ(MimeParameter::format("filename", "report.pdf", "utf-8"), "filename=\"report.pdf\"");
    EXPECT_EQ(MimeParameter::format("filename", "a \"b\" \\c.txt", "utf-8"),
              "filename=\"a \\\"b\\\" \\\\c.txt\"");
    // The literal is split before the "e" because \x9fe would be read as one longer hex escape.
    EXPECT_EQ(MimeParameter::format("filename", "Gr\xc3\xbc\xc3\x9f" "e 1.txt", "utf-8"),
              "filename*=utf-8''Gr%C3%BC%C3%9Fe%201.txt");
    EXPECT_EQ(MimeParameter::format("filename", "caf\xe9.pdf", "iso-8859-1"),
              "filename*=iso-8859-1''caf%E9.pdf");
    // Text a reader would take for an encoded word.
    EXPECT_EQ(MimeParameter::format("filename", "=?utf-8?q?x?=", "us-ascii"),
              "filename*=us-ascii''%3D%3Futf-8%3Fq%3Fx%3F%3D");

    EXPECT_EQ(MimeParameter::fallback("Gr\xc3\xbc\xc3\x9f" "e.txt"), "Gr__e.txt");
    EXPECT_EQ(MimeParameter::fallback("caf\xe9.pdf"), "caf_.pdf");
    // The question marks are replaced here, while the lone one in why?.txt stays, since nothing
    // there looks like an encoded word.
    EXPECT_EQ(MimeParameter::fallback("=?utf-8?q?x?=.pdf"), "=_utf-8_q_x_=.pdf");
    EXPECT_EQ(MimeParameter::fallback("why?.txt"), "why?.txt");
}

TEST(MimeParameter, LongValuesAreCutIntoContinuationsBetweenCharacters) {
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\xe2\x82\xac\xc3\xa4";  // 5 bytes, 2 characters
    const std::string written = MimeParameter::format("filename", name, "utf-8");
    // filename*0*=utf-8''...; filename*1*=...; ...
    std::string joined;
    std::size_t at = 0;
    for (int n = 0; at < written.size(); ++n) {
        const std::string head = "filename*" + std::to_string(n) + "*=";
        ASSERT_EQ(written.compare(at, head.size(), head), 0) << written;
        at += head.size();
        std::size_t end = written.find("; ", at);
        if (end == std::string::npos) end = written.size();
        std::string segment = written.substr(at, end - at);
        EXPECT_LE(segment.size(), MimeParameter::kSegmentLimit);
        if (n == 0) {
            ASSERT_EQ(segment.rfind("utf-8''", 0), 0u);
            segment = segment.substr(7);
        }
        // Each segment starts with a whole character: never a continuation byte.
        ASSERT_GE(segment.size(), 3u);
        // A segment opens with a percent sign and two hex digits: E2 & C0 gives C0 and passes,
        // while a cut inside the euro sign would leave 82 in front, which gives 80.
        const int first = std::stoi(segment.substr(1, 2), nullptr, 16);
        EXPECT_NE(first & 0xC0, 0x80) << segment;
        joined += segment;
        // Steps over the separator; after the last segment this lands past the end, which stops
        // the loop.
        at = end + 2;
    }
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += "%E2%82%AC%C3%A4";
    EXPECT_EQ(joined, expected);
}

}  // namespace
}  // namespace vandra
