// Taking batch texts apart: keywords, folding, the two modes, line numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "send/BatchReader.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

// Collects messages until next returns false, so the size of the result is also a check on where
// the text ends. headerMode false reads a batch of several messages, true a single message with
// its own headers.
std::vector<BatchMessage> readAll(const std::string& text, bool headerMode,
                                  const Settings& settings = Settings()) {
    BatchReader reader(text, headerMode, settings);
    std::vector<BatchMessage> messages;
    // One m serves each call of next, so next has to drop what the message before left in it: the
    // second body in the first test is "second\r\n" alone.
    BatchMessage m;
    while (reader.next(m)) messages.push_back(m);
    return messages;
}

TEST(BatchReaderTest, BatchModeSplitsAtMessageLines) {
    const std::string text =
        "From: a@x.example\r\nTo: b@x.example  \r\nSubject: one\r\nContents:\r\n"
        "line 1\r\n\tindented stays a line\r\nMessage:\r\n"
        "from: c@x.example\nTO: d@x.example\nCc: e@x.example\nBcc: f@x.example\n"
        "Subject:\nReply-To: r@x.example \nOrganization: Org  \nImportance: high\n"
        "X-Other: ignored\nContents: the rest of this line is no body\nsecond\n";
    const std::vector<BatchMessage> m = readAll(text, false);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].from, "a@x.example");
    EXPECT_EQ(m[0].to, "b@x.example");
    EXPECT_EQ(m[0].subject, "one");
    EXPECT_EQ(m[0].body, "line 1\r\n\tindented stays a line\r\n");
    EXPECT_EQ(m[0].lastMessageLine, 7);
    EXPECT_EQ(m[1].from, "c@x.example");
    EXPECT_EQ(m[1].to, "d@x.example");
    EXPECT_EQ(m[1].cc, "e@x.example");
    EXPECT_EQ(m[1].bcc, "f@x.example");
    // An empty Subject gets a placeholder instead of staying empty.
    EXPECT_EQ(m[1].subject, "[no subject]");
    EXPECT_EQ(m[1].replyTo, "r@x.example");
    // Unlike To and Reply-To, Organization keeps its trailing blanks.
    EXPECT_EQ(m[1].organization, "Org  ");
    EXPECT_EQ(BatchReader::importanceOf(m[1].importance), 1);
    EXPECT_EQ(m[1].body, "second\r\n");
    // The last message ends at the text's end: its line is still the one before.
    EXPECT_EQ(m[1].lastMessageLine, 7);
}

TEST(BatchReaderTest, HeaderLinesFoldAtTabsAndAppendRecipients) {
    const std::string text =
        "To: a@x.example,\r\n\tb@x.example\r\nTo: c@x.example\r\nNewsgroups: news.test\r\n"
        "Subject: all\r\n\ttogether\r\nFrom: me@x.example\r\nContents:\r\nbody\r\n";
    const std::vector<BatchMessage> m = readAll(text, false);
    ASSERT_EQ(m.size(), 1u);
    // A fold drops the line end and the tab and adds nothing, so the comma after the first address
    // is the text's own. A repeated To and the Newsgroups line are appended with a comma put
    // between.
    EXPECT_EQ(m[0].to, "a@x.example,b@x.example,c@x.example,news.test");
    EXPECT_EQ(m[0].subject, "alltogether");
    // The folded line counts as one.
    const std::string ended = text + "Message:\n";
    const Settings settings;
    BatchReader reader(ended, false, settings);
    BatchMessage first;
    ASSERT_TRUE(reader.next(first));
    // "Message:" is the tenth physical line; the two folds, in To and Subject, take it down to 8.
    EXPECT_EQ(first.lastMessageLine, 8);
}

TEST(BatchReaderTest, ListFilesAliasesAndFileKeywords) {
    test::TempDir dir;
    dir.write("team.txt", "# comment\n\none@x.example\ntwo@x.example\n");
    Settings settings;
    // Names and values pair up by index.
    settings.aliasNames = {SharedString("boss")};
    settings.aliasValues = {SharedString("chief@x.example")};
    const std::string list = (dir.path() / "team.txt").string();
    const std::string text = "To: boss\nTolist: " + list + "\nCclist: " + list +
                             "\nBcclist: " + list +
                             "\nFile Item: report.pdf   \n"
                             "File Object: logo.png  |  logo1  \nFile Object: |nofile\n"
                             "Contents:\nbefore\nfile item: second.txt\nafter\n";
    const std::vector<BatchMessage> m = readAll(text, false, settings);
    ASSERT_EQ(m.size(), 1u);
    // The list file's comment and empty line give no recipients, and its addresses follow the one
    // the alias stands for.
    EXPECT_EQ(m[0].to, "chief@x.example,one@x.example,two@x.example");
    EXPECT_EQ(m[0].cc, "one@x.example,two@x.example");
    EXPECT_EQ(m[0].bcc, "one@x.example,two@x.example");
    ASSERT_EQ(m[0].attachments.size(), 2u);
    EXPECT_EQ(m[0].attachments[0], "report.pdf");
    // A file keyword is also obeyed after Contents: its line becomes an attachment and is missing
    // from the body.
    EXPECT_EQ(m[0].attachments[1], "second.txt");
    ASSERT_EQ(m[0].inlineParts.size(), 1u);
    EXPECT_EQ(m[0].inlineParts[0].first, "logo.png");
    // The blanks before the bar are cut from the path, but those after it stay in the second part.
    // The entry with no path before the bar adds nothing.
    EXPECT_EQ(m[0].inlineParts[0].second, "  logo1");
    EXPECT_EQ(m[0].body, "before\r\nafter\r\n");
}

TEST(BatchReaderTest, HeaderModeEndsAtALoneDotAndLeavesOutTheBccLines) {
    const std::string head = "From: me@x.example\r\nTo: a@x.example\r\nCc: c@x.example\r\n";
    const std::string bcc = "Bcc: b@x.example,\r\n\tb2@x.example,\r\n b3@x.example\r\n";
    const std::string rest = "Subject: s\r\n\r\nbody\r\nTo: not-a-header@x.example\r\n";
    const std::string text = head + bcc + rest + ".\r\nafter the end\r\n";
    const Settings plain;
    Settings relaying;
    relaying.relayHost = "localhost";
    // A relayed message goes to its copies too.
    const Settings* const both[] = {&plain, &relaying};
    for (const Settings* settings : both) {
        BatchReader reader(text, true, *settings);
        BatchMessage m;
        ASSERT_TRUE(reader.next(m));
        EXPECT_EQ(m.to, "a@x.example");
        EXPECT_EQ(m.cc, "c@x.example");
        EXPECT_EQ(m.bcc, "b@x.example,b2@x.example,b3@x.example");
        // The text to send still holds the Bcc lines; only the dot and what follows are cut off.
        EXPECT_EQ(reader.sendText(), text.substr(0, text.find(".\r\n")));
        using Range = std::pair<std::uint64_t, std::uint64_t>;
        EXPECT_EQ(reader.leftOut(), std::vector<Range>{Range(head.size(), head.size() + bcc.size())});
        EXPECT_FALSE(reader.next(m));
    }
}

TEST(BatchReaderTest, NoMessageInAnEmptyTextOrAfterTheLastSeparator) {
    EXPECT_EQ(readAll("", false).size(), 0u);
    // A separator with nothing after it does not open an empty second message.
    EXPECT_EQ(readAll("From: a@x.example\nContents:\nx\nMessage:\n", false).size(), 1u);
    EXPECT_EQ(readAll("", true).size(), 0u);
}

TEST(BatchReaderTest, ImportanceNames) {
    // Case does not matter, and an unknown or empty name gives 0.
    const struct {
        const char* name;
        int value;
    } cases[] = {{"High", 1}, {"low", 2}, {"NORMAL", 3}, {"urgent", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(BatchReader::importanceOf(c.name), c.value) << c.name;
}

}  // namespace
}  // namespace vandra
