#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "StringReader.h"
#include "read/FileMailboxReader.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

TEST(FileMailboxReaderTest, OpenCountsOneMessageAndChecksTheNumber) {
    test::TempDir dir;
    FileMailboxReader reader;
    EXPECT_EQ(reader.fetchMessage(1), 0);  // nothing open yet
    EXPECT_EQ(reader.open(dir.file("missing.eml"), ""), 0);
    EXPECT_EQ(reader.fetchMessage(1), 0);

    ASSERT_EQ(reader.open(dir.write("empty.eml", ""), ""), 1);
    EXPECT_EQ(reader.messageCount(), 1);
    EXPECT_EQ(reader.fetchMessage(0), -1);
    EXPECT_EQ(reader.fetchMessage(2), -1);
    reader.body = "old";
    EXPECT_EQ(reader.fetchMessage(1), 1);
    EXPECT_EQ(reader.body, "");
    EXPECT_EQ(reader.subjectText(), "[no subject]");
}

// A file that lost bytes after it was opened (another program cut it, or a
// read failed) is no message read whole: nothing may delete its original.
TEST(FileMailboxReaderTest, AFileCutShortAfterOpeningIsNoMessageReadWhole) {
    test::TempDir dir;
    const std::string path =
        dir.write("cut.eml", "Subject: whole\r\n\r\n" + std::string(5000, 'x') + "\r\n");
    FileMailboxReader reader;
    ASSERT_EQ(reader.open(path, ""), 1);
    std::filesystem::resize_file(path, 100);
    const Result fetched = reader.fetchMessage(1);
    EXPECT_TRUE(fetched.failed());
    EXPECT_EQ(fetched.kind(), Result::Kind::incomplete);
    EXPECT_EQ(fetched.status(), -1);

    // Read to its size, the same file is a message.
    ASSERT_EQ(reader.open(path, ""), 1);
    const Result whole = reader.fetchMessage(1);
    EXPECT_EQ(whole.commit(), Result::Commit::readToSize) << whole;
}

TEST(FileMailboxReaderTest, LineSlotReadsLikeAConnection) {
    test::TempDir dir;
    FileMailboxReader reader;
    ASSERT_EQ(reader.open(dir.write("lines.eml", "abcd\r\nxy"), ""), 1);
    EXPECT_EQ(reader.partLength, 8);
    char buffer[8];
    char next = 0;
    EXPECT_EQ(reader.peekByte(next), 1);
    EXPECT_EQ(next, 'a');
    EXPECT_EQ(reader.readLine(buffer, 3), 3);  // a longer line comes in pieces
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(reader.readLine(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer), "d\r\n");
    EXPECT_EQ(reader.readLine(buffer, 8), 3);  // the last line gets its line feed
    EXPECT_EQ(std::string(buffer), "xy\n");
    EXPECT_EQ(reader.readLine(buffer, 8), -1);
    EXPECT_EQ(reader.peekByte(next), 0);
    EXPECT_EQ(reader.read(buffer, 8), 0);
}

// What readLine gives, piece by piece, for a file read from its start.
std::vector<std::string> expectedPieces(const std::string& text, std::size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
        std::string piece = text.substr(at, std::min(end + 1 - at, size));
        at += piece.size();
        if (at == text.size() && piece.back() != '\n' && piece.size() < size) piece += '\n';
        pieces.push_back(piece);
    }
    return pieces;
}

TEST(FileMailboxReaderTest, LinesThatStraddleTheReadBlockComeBackWhole) {
    constexpr std::size_t block = FileMailboxReader::kReadBlock;
    // Lines that end just before the first block's end and just after it, a
    // line longer than a block across the next end, no line feed at the end.
    std::string straddling = std::string(block - 2, 'a') + "\n" + "b\n" + "c\n";
    straddling += std::string(block + 10, 'd') + "\r\n" + std::string(block / 2, 'e');
    const std::string cases[] = {
        straddling,
        // The last line ends with the block, or one byte short of the second.
        std::string(block - 1, 'f') + "\n",
        std::string(block, 'g') + "\n" + std::string(block - 1, 'h'),
    };
    test::TempDir dir;
    for (const std::string& text : cases) {
        for (const std::size_t size : {std::size_t{1}, std::size_t{77}, block, 3 * block}) {
            SCOPED_TRACE(::testing::Message() << "file " << text.size() << ", size " << size);
            FileMailboxReader reader;
            ASSERT_EQ(reader.open(dir.write("straddle.eml", text), ""), 1);
            std::vector<char> buffer(size);
            std::vector<std::string> pieces;
            for (int got; (got = reader.readLine(buffer.data(), static_cast<int>(size))) > 0;) {
                pieces.emplace_back(buffer.data(), static_cast<std::size_t>(got));
                if (static_cast<std::size_t>(got) < size) {
                    EXPECT_EQ(buffer[static_cast<std::size_t>(got)], '\0');
                }
            }
            EXPECT_EQ(pieces, expectedPieces(text, size));
        }
    }

    // The three slots share the buffer: a peek and reads across the block's end.
    FileMailboxReader reader;
    ASSERT_EQ(reader.open(dir.write("straddle.eml", straddling), ""), 1);
    std::vector<char> buffer(2 * block);
    ASSERT_EQ(reader.readLine(buffer.data(), static_cast<int>(block)), static_cast<int>(block - 1));
    char next = 0;
    EXPECT_EQ(reader.peekByte(next), 1);
    EXPECT_EQ(next, 'b');
    ASSERT_EQ(reader.read(buffer.data(), 4), 4);
    EXPECT_EQ(std::string(buffer.data(), 4), "b\nc\n");
    const int longLine = static_cast<int>(block) + 12;
    ASSERT_EQ(reader.read(buffer.data(), longLine), longLine);
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(longLine)),
              std::string(block + 10, 'd') + "\r\n");
    EXPECT_EQ(reader.readLine(buffer.data(), static_cast<int>(block)),
              static_cast<int>(block / 2 + 1));
    EXPECT_EQ(reader.read(buffer.data(), 1), 0);
}

TEST(FileMailboxReaderTest, EveryFetchReadsTheWholeFileAgain) {
    test::TempDir dir;
    const std::string text = test::fixture("mixed.eml");
    FileMailboxReader reader;
    reader.extract = 1;
    ASSERT_EQ(reader.open(dir.write("mixed.eml", text), ""), 1);

    // The filters of the receive driver fetch the header before the message.
    EXPECT_EQ(reader.fetchHeader(1), 1);
    EXPECT_EQ(reader.subject, "report");
    EXPECT_EQ(reader.fetchMessage(1), 1);
    EXPECT_EQ(reader.bytesRead, static_cast<int>(text.size()));
    EXPECT_EQ(reader.currentUid(), 1u);

    test::StringReader memory(text);
    memory.extract = 1;
    memory.parseAll();
    EXPECT_EQ(reader.body.str(), memory.body.str());
    const auto parts = test::takeParts(memory);
    EXPECT_EQ(test::takeParts(reader), parts);

    // Nor does what the slots read ahead before a fetch count.
    ASSERT_EQ(reader.open(dir.file("mixed.eml"), ""), 1);
    char line[16];
    ASSERT_GT(reader.readLine(line, static_cast<int>(sizeof line)), 0);
    EXPECT_EQ(reader.fetchMessage(1), 1);
    EXPECT_EQ(reader.from, memory.from);
    EXPECT_EQ(reader.body.str(), memory.body.str());
    EXPECT_EQ(test::takeParts(reader), parts);
}

}  // namespace
}  // namespace vandra
