#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(reader.body, memory.body);
    EXPECT_EQ(test::takeParts(reader), test::takeParts(memory));
}

}  // namespace
}  // namespace vandra
