// Pieces joined into one text: read back across their borders, and a lost
// piece fails the whole text.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "read/JoinedContent.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

// Six appends build one text from strings, a borrowed buffer and a spilled one; the expected
// string shows that the empty buffer and the empty string add no bytes.
TEST(JoinedContentTest, ReadsAcrossPiecesInOrder) {
    test::TempDir dir;
    const std::string large(300 * 1024, 'L');
    ContentBuffer spilled;
    ASSERT_TRUE(spilled.spill(dir.path().string()));
    spilled.append(large);
    const ContentBuffer borrowed("borrowed");
    JoinedContent text;
    text.appendBorrowed(borrowed);
    text.append(std::string("\r\n"));
    text.append(ContentBuffer());
    text.append(std::move(spilled));
    text.append(std::string(""));
    text.append(std::string("end"));
    const std::string expected = "borrowed\r\n" + large + "end";
    ASSERT_EQ(text.size(), expected.size());

    std::string all;
    EXPECT_TRUE(text.forEachPiece([&all](std::string_view piece) {
        EXPECT_LE(piece.size(), MessageSource::kPieceSize);
        all.append(piece);
        return true;
    }));
    EXPECT_TRUE(all == expected);
    // Reads from inside a piece stop at its end.
    char bytes[16];
    // Offset 5 is the "w" of "borrowed". Three bytes remain in that piece, so 3 comes back
    // although 16 would fit; a caller that wants more has to read again.
    EXPECT_EQ(text.read(5, bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(bytes, 3), "wed");
    EXPECT_EQ(text.read(expected.size() - 2, bytes, sizeof bytes), 2);
    // An offset equal to the size is the end and gives 0, while a failure gives -1.
    EXPECT_EQ(text.read(expected.size(), bytes, sizeof bytes), 0);
}

TEST(JoinedContentTest, AFailedBufferFailsEveryRead) {
    test::TempDir dir;
    ContentBuffer failed("part");
    EXPECT_FALSE(failed.spill((dir.path() / "missing").string()));
    JoinedContent text;
    text.append(std::string("before"));
    text.append(std::move(failed));
    char bytes[4];
    // Cleared first, because the failed spill above may have left ENOENT behind; the read itself
    // has to set it again.
    errno = 0;
    // Offset 0 lies in the intact first piece, yet the read fails.
    EXPECT_EQ(text.read(0, bytes, sizeof bytes), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(text.forEachPiece([](std::string_view) { return true; }));
}

}  // namespace
}  // namespace vandra
