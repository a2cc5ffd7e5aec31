// The queue entry format read back with its bounds checks, and the queue
// folder's order of entries.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "send/MessageQueue.h"
#include "send/QueueEntry.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

const std::string kGood =
    "VANDRA-QUEUE 1\r\nFrom: <me@x.example>\r\nTo: <a@x.example>\r\nBcc: <b@x.example>\r\n"
    "Length: 5\r\n\r\n";

TEST(QueueEntryTest, FormatReadsBackWithItsEnvelope) {
    const std::string header =
        QueueEntry::format("me@x.example", {{"a@x.example", false}, {"b@x.example", true}}, 5);
    EXPECT_EQ(header, kGood);
    TempDir dir;
    QueueEntry entry;
    ASSERT_TRUE(entry.open(dir.write("e.msg", header + "Hi\r\n."))) << entry.why();
    EXPECT_EQ(entry.sender(), "me@x.example");
    ASSERT_EQ(entry.recipients().size(), 2u);
    EXPECT_EQ(entry.recipients()[0].address, "a@x.example");
    EXPECT_FALSE(entry.recipients()[0].blind);
    EXPECT_TRUE(entry.recipients()[1].blind);
    char bytes[16] = {};
    EXPECT_EQ(entry.read(0, bytes, sizeof bytes), 5);
    EXPECT_EQ(std::string(bytes, 5), "Hi\r\n.");
    EXPECT_EQ(entry.read(3, bytes, 1), 1);
    EXPECT_EQ(bytes[0], '\n');
    EXPECT_EQ(entry.read(5, bytes, sizeof bytes), 0);

    // The null sender of a bounce.
    QueueEntry bounce;
    ASSERT_TRUE(bounce.open(dir.write("n.msg", QueueEntry::format("", {{"a@x", false}}, 0))));
    EXPECT_EQ(bounce.sender(), "");
}

TEST(QueueEntryTest, DamagedHeadersAreRefusedWithTheReason) {
    const struct {
        std::string header;
        const char* why;
    } rows[] = {
        {"VANDRA-QUEUE 2\r\nFrom: <a@x>\r\nTo: <b@x>\r\nLength: 0\r\n\r\n", "no queue entry"},
        {"VANDRA-QUEUE 1\r\nTo: <b@x>\r\nLength: 0\r\n\r\n", "no sender"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nLength: 0\r\n\r\n", "no recipient"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b@x>\r\n\r\n", "no length"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b@x>\r\nLength: -1\r\n\r\n", "length line"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b@x>\r\nLength: 99999999999999999999\r\n\r\n",
         "length line"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nFrom: <c@x>\r\nTo: <b@x>\r\nLength: 0\r\n\r\n",
         "sender line"},
        {"VANDRA-QUEUE 1\r\nFrom: a@x\r\nTo: <b@x>\r\nLength: 0\r\n\r\n", "sender line"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <>\r\nLength: 0\r\n\r\n", "recipient line"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b<c@x>\r\nLength: 0\r\n\r\n", "recipient line"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b@x>\r\nX-Other: 1\r\nLength: 0\r\n\r\n",
         "unknown header line"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b@x\nc@x>\r\nLength: 0\r\n\r\n",
         "control character"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <" + std::string(3000, 'b') + ">\r\n\r\n",
         "too long"},
        {"VANDRA-QUEUE 1\r\nFrom: <a@x>\r\nTo: <b@x>\r\nLength: 0\r\n", "does not end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        QueueEntry entry;
        EXPECT_FALSE(entry.parseHeader(row.header));
        EXPECT_NE(entry.why().find(row.why), std::string::npos) << entry.why();
    }
}

TEST(QueueEntryTest, AMessageOfAnotherLengthThanItsHeaderSaysIsDamaged) {
    TempDir dir;
    for (const std::string& body : {std::string("Hi"), std::string("Hi\r\n.\r\n")}) {
        QueueEntry entry;
        EXPECT_FALSE(entry.open(dir.write("e.msg", kGood + body)));
        EXPECT_NE(entry.why().find("its length line says 5"), std::string::npos) << entry.why();
    }
    QueueEntry missing;
    EXPECT_FALSE(missing.open(dir.file("none.msg")));
    QueueEntry folder;
    EXPECT_FALSE(folder.open(dir.path().string()));
    // No header end within the limit: nothing beyond it is read.
    QueueEntry endless;
    EXPECT_FALSE(
        endless.open(dir.write("big.msg", std::string(QueueEntry::kHeaderLimit + 10, 'x'))));
}

TEST(QueueEntryTest, TheQueueListsOnlyItsEntriesOldestFirst) {
    TempDir dir;
    MessageQueue queue(dir.file("q"));
    std::string first;
    std::string second;
    ASSERT_EQ(queue.begin(kGood, ContentBuffer("one\r\n"), first), 1) << queue.why();
    ASSERT_EQ(queue.begin(kGood, ContentBuffer("two\r\n"), second), 1) << queue.why();
    // Begun entries are not in the queue until they are kept.
    EXPECT_TRUE(queue.entries().empty());
    ASSERT_EQ(queue.keep(second), 1) << queue.why();
    ASSERT_EQ(queue.keep(first), 1) << queue.why();
    EXPECT_LT(first, second);
    dir.write("q/notes.txt", "mine");
    dir.write("q/1.msg", "not a name of ours");
    std::string third;
    ASSERT_EQ(queue.begin(kGood, ContentBuffer("three\r\n"), third), 1);
    const MessageQueue::Lock lock(queue);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(queue.entries(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(dir.read("q/" + first), kGood + "one\r\n");

    ASSERT_EQ(queue.setAside(first), 1) << queue.why();
    EXPECT_EQ(dir.read("q/failed/" + first), kGood + "one\r\n");
    ASSERT_EQ(queue.remove(second), 1);
    queue.drop(third);
    EXPECT_TRUE(queue.entries().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("q")),
                            std::filesystem::directory_iterator()),
              4);  // failed/, .lock and the two foreign files
    // A second lock of the same folder is refused while the first is held.
    const MessageQueue::Lock again(queue);
    EXPECT_FALSE(again.held());
    EXPECT_EQ(again.error(), 0);
}

TEST(QueueEntryTest, AnEntryIsSafeOnlyOnceSyncedAndInPlace) {
    TempDir dir;
    MessageQueue queue(dir.file("q"));
    std::string name;
    // Written whole under its hidden name: not yet a commit of the queue.
    const Result begun = queue.begin(kGood, ContentBuffer("one\r\n"), name);
    ASSERT_TRUE(begun.succeeded()) << begun;
    EXPECT_EQ(begun.commit(), Result::Commit::readToSize);
    const Result kept = queue.keep(name);
    ASSERT_TRUE(kept.succeeded()) << kept;
    EXPECT_EQ(kept.commit(), Result::Commit::fileSynced);

    // An entry that is not there fails with what could not be done and why;
    // why() says the same.
    const Result missing = queue.keep("00000000000000000001-00000000.msg");
    EXPECT_EQ(missing.kind(), Result::Kind::local);
    EXPECT_EQ(missing.step(), "could not open the entry 00000000000000000001-00000000.msg");
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(queue.why(), missing.text());
    const Result gone = queue.remove("00000000000000000001-00000000.msg");
    EXPECT_TRUE(gone.failed());
    EXPECT_EQ(gone.error(), ENOENT);
}

}  // namespace
}  // namespace vandra::test
