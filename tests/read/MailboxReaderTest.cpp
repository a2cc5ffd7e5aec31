/*
 * Fixes what callers may rely on in the message fields, the header dictionary and the base reader,
 * without parsing a message. The first tests fill a ParsedMessage by hand and read it back through
 * its text accessors and nextPart, which moves the front entry of the part lists into the single
 * part fields. The later ones call MailboxReader's helpers directly, and a small subclass stands
 * in for a real fetch so that the mode switch around it can be seen.
 */
#include <gtest/gtest.h>

#include <string>

#include "read/HeaderDictionary.h"
#include "read/MailboxReader.h"
#include "read/ParserLimits.h"

namespace vandra {
namespace {

TEST(ParsedMessageTest, AccessorsFallBackToTheirDefaults) {
    ParsedMessage m;
    EXPECT_EQ(m.subjectText(), "[no subject]");
    EXPECT_EQ(m.toText(), "[unknown]");
    EXPECT_EQ(m.ccText(), "");
    EXPECT_EQ(m.fromText(), "[unknown]");
    EXPECT_EQ(m.replyToText(), "[unknown]");
    EXPECT_EQ(m.dateText(), "[unknown]");
    EXPECT_EQ(m.importanceText(), "");
    EXPECT_EQ(m.mainType(), "text/plain");
    EXPECT_EQ(m.bodyText(), "");

    // Without From the sender is the reply-to address, and the other way round.
    m.replyTo = "reply@example.org";
    EXPECT_EQ(m.fromText(), "reply@example.org");
    // The reply-to address has to go first, or the next check could not tell which field the
    // answer came from.
    m.replyTo = SharedString();
    m.from = "from@example.org";
    EXPECT_EQ(m.replyToText(), "from@example.org");

    m.contentType = "text/html; charset=utf-8";
    EXPECT_EQ(m.mainType(), "text/html");
    // The levels at both ends, 0 and 4, give an empty text.
    const char* names[] = {"", "High", "Low", "Normal", ""};
    for (int level = 0; level <= 4; ++level) {
        m.importance = level;
        EXPECT_EQ(m.importanceText(), names[level]) << level;
    }
    // The length 3 is passed because construction from a plain literal would stop at the NUL and
    // give "a".
    m.body = std::string("a\0b", 3);
    EXPECT_EQ(m.bodyText().length(), 3);
}

TEST(ParsedMessageTest, NextPartHandsOutOneEntryOfEachListFrontFirst) {
    ParsedMessage m;
    // The five lists run in parallel, one entry per part. A part without a name or id still pushes
    // an empty SharedString, or the entries of later parts would slip to the wrong part.
    m.partData.pushBack(std::string("PDF\0data", 8));
    m.partLengths.pushBack(8);
    m.partNames.pushBack("report.pdf");
    m.partTypes.pushBack("application/pdf; name=report.pdf");
    m.partIds.pushBack("id1");
    m.partData.pushBack("text");
    m.partLengths.pushBack(4);
    m.partNames.pushBack(SharedString());
    m.partTypes.pushBack("text/plain; charset=iso-8859-1");
    m.partIds.pushBack(SharedString());

    auto first = m.nextPart();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::string("PDF\0data", 8));
    EXPECT_EQ(m.partLength, 8);
    EXPECT_EQ(m.partNameText(), "report.pdf");
    EXPECT_EQ(m.contentId, "id1");
    EXPECT_EQ(m.mainType(), "application/pdf");
    // The first type has no charset parameter, so the field is empty until the second part fills
    // it.
    EXPECT_EQ(m.charset, "");

    auto second = m.nextPart();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "text");
    EXPECT_EQ(m.partName, "");
    EXPECT_EQ(m.charset, "iso-8859-1");
    EXPECT_FALSE(m.nextPart());

    // Only one of the lists gets an entry here, so clearParts has to cope with lists of unequal
    // length.
    m.partData.pushBack("x");
    m.body = "body";
    m.clearParts();
    EXPECT_EQ(m.partData.count(), 0);
    EXPECT_TRUE(m.body.empty());
}

TEST(HeaderDictionaryTest, LowerCasedNamesAndTheLastValueWins) {
    HeaderDictionary d;
    EXPECT_EQ(d.enterLine("Subject:   first\r\n"), 1);
    EXPECT_EQ(d.enterLine("SUBJECT: second\n"), 1);
    EXPECT_EQ(d.enterLine("X-Empty:\n"), 1);
    EXPECT_EQ(d.enterLine("no colon here\n"), 0);
    EXPECT_EQ(d.count(), 2);
    EXPECT_EQ(d.find("subject"), "second");
    EXPECT_EQ(d.find("sUbJeCt"), "second");
    EXPECT_TRUE(d.contains("x-empty"));
    EXPECT_EQ(d.find("missing"), "");
    EXPECT_EQ(d.begin()->first, "subject");

    // A flood of distinct names stops at the field limit; known names still change.
    for (int i = 0; i < ParserLimits::kMaxHeaderFields + 10; ++i) {
        // Two names are stored already, so the limit is reached after kMaxHeaderFields - 2 new
        // ones and the last 12 lines are turned away.
        d.enterLine("X-" + std::to_string(i) + ": v");
    }
    EXPECT_EQ(d.count(), ParserLimits::kMaxHeaderFields);
    EXPECT_EQ(d.enterLine("Subject: third"), 1);
    EXPECT_EQ(d.find("subject"), "third");
    d.clear();
    EXPECT_TRUE(d.empty());
}

TEST(MailboxReaderTest, DecodesEncodedWordsInBothForms) {
    struct Case {
        const char* in;
        std::string out;
        const char* charset;
    };
    // Literals are split after a hex escape where the next letter is a hex digit, as "\xDFe" would
    // be read as one escape. In the case cut short, the single digit of "=4" counts as the high
    // half: 4 * 16 = 64, which is "@".
    const Case cases[] = {
        {"=?iso-8859-1?q?Gr=FC=DFe_an_alle?=",
         "Gr\xFC\xDF"
         "e an alle",
         "iso-8859-1"},
        {"=?UTF-8?B?SGVsbG8=?= world", "Hello world", "UTF-8"},
        {"=?utf-8?b?SGVs?= =?utf-8?Q?lo?=", "Hel lo", "utf-8"},
        {"plain text", "plain text", ""},
        {"=?x?Z?abc?= rest", "abc rest", "x"},  // unknown form: copied as it is
        {"a =?cs?q?=4", "a @", "cs"},           // cut short: bounded
        {"tail =?", "tail ", ""},
        {"=?cs?q?x=00y?=", "xy", "cs"},  // a NUL would end the value
    };
    for (const Case& c : cases) {
        MailboxReader reader;
        // Decoding is off by default, as the reader at the end shows: it returns its input and
        // sets no charset.
        reader.decodeWords = 1;
        EXPECT_EQ(reader.decodeHeaderWords(c.in).str(), c.out) << c.in;
        EXPECT_EQ(reader.wordCharset, c.charset) << c.in;
    }
    MailboxReader off;
    EXPECT_EQ(off.decodeHeaderWords("=?iso-8859-1?q?Gr=FC=DFe?="), "=?iso-8859-1?q?Gr=FC=DFe?=");
    EXPECT_EQ(off.wordCharset, "");
}

TEST(MailboxReaderTest, SafeFileNamesStayInTheirDirectory) {
    // Separators and colons each become "_", so "C:\tmp" turns into "C__tmp". Dots may stay in a
    // longer name, since without a separator ".._x.exe" is one plain name; a name of just "." or
    // ".." is replaced whole.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\tmp\\a:b.txt", "C__tmp_a_b.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..\\x.exe", ".._x.exe"},
        {"..", "__"},
        {".", "_"},
        {"report.pdf", "report.pdf"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MailboxReader::safeFileName(in), out) << in;
}

// Records how fetchMessage was called.
class CountingReader : public MailboxReader {
public:
    Result fetchMessage(int number) override {
        // The mode is noted during the call, because fetchHeader puts the old one back before the
        // test can look.
        seenMode = parseMode;
        currentMessage = number;
        return Result::committed(Result::Commit::readToSize, 7);
    }
    int seenMode = -1;
};

TEST(MailboxReaderTest, BaseOperationsAndTheHeaderFetch) {
    CountingReader reader;
    EXPECT_EQ(reader.open("127.0.0.1", "110"), 0);
    EXPECT_FALSE(reader.isConnected());
    EXPECT_EQ(reader.login("u", "p"), 0);
    EXPECT_EQ(reader.messageCount(), 0);
    EXPECT_EQ(reader.deleteMessage(1), 0);
    EXPECT_EQ(reader.closeFolder(), 1);
    EXPECT_EQ(reader.flagsText(), "\\Seen");
    // The old text shows that the output is emptied even when there is no folder to name.
    SharedString name = "stale";
    EXPECT_EQ(reader.nextFolderName(name), 0);
    EXPECT_EQ(name, "");

    // fetchHeader passes on the 7 from the override, and the caller's mode 3 is in place again
    // afterwards.
    reader.parseMode = 3;
    EXPECT_EQ(reader.fetchHeader(4), 7);
    EXPECT_EQ(reader.seenMode, MailboxReader::kParseHeaderOnly);
    EXPECT_EQ(reader.parseMode, 3);
    EXPECT_EQ(reader.currentUid(), 4u);

    // The text is set under one name and read under the other, so both must keep reaching the same
    // value.
    reader.firewall = "via proxy";
    EXPECT_EQ(reader.preamble, "via proxy");
}

TEST(MailboxReaderTest, CloseSessionClearsTheMessageButKeepsItsIds) {
    MailboxReader reader;
    reader.subject = "s";
    reader.from = "f";
    reader.to = "t";
    reader.contentType = "text/html";
    reader.messageId = "<id@x>";
    reader.references = "<r@x>";
    reader.body = "text";
    reader.partData.pushBack("p");
    EXPECT_EQ(reader.closeSession(), 1);
    EXPECT_EQ(reader.subject, "");
    EXPECT_EQ(reader.from, "");
    EXPECT_EQ(reader.to, "");
    EXPECT_EQ(reader.contentType, "");
    EXPECT_TRUE(reader.body.empty());
    EXPECT_EQ(reader.partData.count(), 0);
    EXPECT_EQ(reader.messageId, "<id@x>");
    EXPECT_EQ(reader.references, "<r@x>");
}

}  // namespace
}  // namespace vandra
