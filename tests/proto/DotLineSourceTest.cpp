#include <gtest/gtest.h>

#include <string>

#include "proto/DotLineSource.h"
#include "read/StringReader.h"

namespace vandra {
namespace {

// Reads the source line by line in pieces of at most size bytes.
std::string readAll(DotLineSource& source, int size) {
    std::string out;
    char buffer[64];
    for (int got; (got = source.readLine(buffer, size)) > 0;) out.append(buffer, got);
    return out;
}

TEST(DotLineSourceTest, EndsAtTheLoneDotAndUndoesTheStuffing) {
    const std::string answer = "a\r\n..b\r\n.\r\n";
    test::StringReader below(answer + "+OK next\r\n");
    DotLineSource source(below);
    EXPECT_EQ(readAll(source, 64), "a\r\n.b\r\n");
    EXPECT_TRUE(source.endMarkSeen());
    EXPECT_EQ(source.taken(), static_cast<long long>(answer.size()));
    char c = 0;
    EXPECT_EQ(source.peekByte(c), 0);
    EXPECT_EQ(below.consumed(), answer.size());

    // A piece that is only the doubled dot of a line is no end: the line
    // goes on in the next piece.
    test::StringReader split("..x\r\n.\r\n");
    DotLineSource pieces(split);
    char first = 0;
    ASSERT_EQ(pieces.readLine(&first, 1), 1);
    EXPECT_EQ(first, '.');
    EXPECT_EQ(readAll(pieces, 64), "x\r\n");
    EXPECT_TRUE(pieces.endMarkSeen());
}

TEST(DotLineSourceTest, BytesTakenApartFromLinesMoveTheLineStart) {
    // The parser takes the blank that folds a header line with read.
    test::StringReader below("x\n.\n");
    DotLineSource source(below);
    char c = 0;
    ASSERT_EQ(source.read(&c, 1), 1);
    EXPECT_FALSE(source.atLineStart());
    ASSERT_EQ(source.read(&c, 1), 1);
    EXPECT_TRUE(source.atLineStart());
    EXPECT_EQ(readAll(source, 64), "");
    EXPECT_TRUE(source.endMarkSeen());
}

TEST(DotLineSourceTest, PastItsLimitTheInputEndsWithoutTheEndMark) {
    test::StringReader below("0123456789\r\nmore\r\n.\r\n");
    DotLineSource source(below);
    source.setLimit(12);
    EXPECT_EQ(readAll(source, 64), "0123456789\r\n");
    EXPECT_TRUE(source.overLimit());
    EXPECT_FALSE(source.endMarkSeen());

    // restart keeps the limit and forgets the rest.
    test::StringReader next("ok\r\n.\r\n");
    DotLineSource again(next);
    again.setLimit(12);
    again.restart();
    EXPECT_EQ(readAll(again, 64), "ok\r\n");
    EXPECT_FALSE(again.overLimit());
    EXPECT_TRUE(again.endMarkSeen());
}

}  // namespace
}  // namespace vandra
