/*
 * Sends small messages through a RecordingSender and compares the text it collects in wire, byte
 * for byte or by search, with the headers, body and end line expected. A test sets the sender's
 * public fields first, then sends, then reads wire, the returned result or the progress figures.
 * Settings stay with the object, so the tables build a new sender for each case. The time zone is
 * shared by the tests and is put back to UTC before each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "compose/MessageSender.h"
#include "proto/RecordingSender.h"

namespace vandra {
namespace {

using test::RecordingSender;

class MessageSenderTest : public ::testing::Test {
protected:
    // Runs before each test, so a zone left behind by DateValueCarriesTheZoneOffset cannot shift
    // the Date line that HeaderBlockInOrder compares exactly.
    void SetUp() override { test::useZone("UTC0"); }

    // Everything written before the From line: the recipient lines.
    static std::string recipients(const RecordingSender& sender) {
        // Relies on the recipient lines standing before From. If there is no From line, find gives
        // npos and the whole wire text is returned, so a failed comparison shows everything that
        // was written.
        return sender.wire.substr(0, sender.wire.find("From: "));
    }
    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// Each comma in a mail list becomes a fold (CR LF and a tab), while newsgroups are joined on one
// line without blanks. Hiding drops To when a Cc line is there to stand in for it; with no Cc, To
// is still written. In news mode hiding changes nothing, and empty lists give no line at all.
TEST_F(MessageSenderTest, RecipientLines) {
    const struct {
        const char* to;
        const char* cc;
        int hide;
        int news;
        const char* expected;
    } cases[] = {
        {"a@x.example, b@y.example", "c@z.example", 0, 0,
         "To: a@x.example,\r\n\tb@y.example\r\nCc: c@z.example\r\n"},
        {"\"Smith, Jo\" <jo@x.example>, b@y.example", "", 0, 0,
         "To: \"Smith, Jo\" <jo@x.example>,\r\n\tb@y.example\r\n"},
        // Skipped entries, leading blanks and "!" removed, a trailing comma.
        {"\\skip@x.example, ! a@x.example,", "", 0, 0, "To: a@x.example\r\n"},
        {"a@x.example", "c@x.example, d@x.example", 0, 0,
         "To: a@x.example\r\nCc: c@x.example,\r\n\td@x.example\r\n"},
        {"a@x.example, b@y.example", "c@z.example", 1, 0, "Cc: c@z.example\r\n"},
        {"a@x.example", "", 1, 0, "To: a@x.example\r\n"},
        {"comp.a", "comp.b", 0, 1, "Newsgroups: comp.a,comp.b\r\n"},
        {"comp.a, comp.b", "", 1, 1, "Newsgroups: comp.a,comp.b\r\n"},
        {"", "", 0, 1, ""},
        // A line break inside a value cannot start a header of its own.
        {"a@x.example\r\nBcc: spy@x.example", "", 0, 0, "To: a@x.example  Bcc: spy@x.example\r\n"},
    };
    for (const auto& c : cases) {
        RecordingSender sender;
        sender.hideRecipients = c.hide;
        sender.newsMode = c.news;
        // The arguments are from, reply-to, to, subject, body, body size, content base, cc, bcc
        // and errors-to. The result is dropped because the recipient lines alone matter here.
        static_cast<void>(
            sender.sendWithStrings("me@example.org", "", c.to, "", "", 0, "", c.cc, "", ""));
        EXPECT_EQ(recipients(sender), c.expected) << c.to << " / " << c.cc;
    }
}

// Compares the complete message, so a header that is added, dropped or moved fails here. The reply
// address also fills Originator, Sender and both receipt lines, and the bcc address must appear
// nowhere.
TEST_F(MessageSenderTest, HeaderBlockInOrder) {
    RecordingSender sender;
    sender.hosts = "mail.example.org";
    sender.messageId = 1;
    sender.importance = 1;
    sender.deliveryReceipt = 1;
    sender.readReceipt = 1;
    sender.setOrganization("Example Org");
    sender.setSensitivity("Personal");
    const std::string body = "Hi there\r\n";
    const int result =
        sender
            .sendWithStrings("me@example.org", "reply@example.org", "you@example.net", "Hello",
                             body.data(), static_cast<int>(body.size()), "", "",
                             "hidden@example.net", "errors@example.org")
            .status();
    EXPECT_EQ(result, 1);
    // The number that opens the Message-ID, 959766187, is the Date line's instant in seconds since
    // 1970. At the end, the body keeps its own CR LF and the closing CR LF, CR LF, dot, CR LF is
    // added after it, which leaves two blank lines before the dot.
    EXPECT_EQ(sender.wire,
              "To: you@example.net\r\n"
              "From: me@example.org\r\n"
              "Reply-To: reply@example.org\r\n"
              "Originator: reply@example.org\r\n"
              "Sender: reply@example.org\r\n"
              "Errors-To: errors@example.org\r\n"
              "Subject: Hello\r\n"
              "Organization: Example Org\r\n"
              "Sensitivity: Personal\r\n"
              "MIME-Version: 1.0\r\n"
              "Message-ID: 959766187.7@mail.example.org\r\n"
              "X-Mailer: VANDRA (May 31 2000 09:43:07)\r\n"
              "X-Priority: 2 (High)\r\n"
              "Return-Receipt-To: reply@example.org\r\n"
              "Disposition-Notification-To: reply@example.org\r\n"
              "Importance: High\r\n"
              "Date: Wed, 31 May 2000 09:43:07 +0000\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "Hi there\r\n"
              "\r\n\r\n.\r\n");
}

// The setting's value is not the priority written: 1 gives X-Priority 2, 2 gives 4 and 3 gives 3.
TEST_F(MessageSenderTest, ImportanceLines) {
    const struct {
        int importance;
        const char* priority;
        const char* word;
    } cases[] = {
        {1, "X-Priority: 2 (High)\r\n", "Importance: High\r\n"},
        {2, "X-Priority: 4 (Low)\r\n", "Importance: Low\r\n"},
        {3, "X-Priority: 3 (Normal)\r\n", "Importance: Normal\r\n"},
    };
    for (const auto& c : cases) {
        RecordingSender sender;
        sender.importance = c.importance;
        sender.sendPlain("you@example.net", "x");
        EXPECT_TRUE(contains(sender.wire, c.priority)) << c.importance;
        EXPECT_TRUE(contains(sender.wire, c.word)) << c.importance;
    }
    // With importance left at its default, neither header is written.
    RecordingSender none;
    none.sendPlain("you@example.net", "x");
    EXPECT_FALSE(contains(none.wire, "Priority"));
    EXPECT_FALSE(contains(none.wire, "Importance"));
}

// With no reply address, both receipt lines fall back on the From address, and no Reply-To line is
// made up from it.
TEST_F(MessageSenderTest, ReceiptsGoToTheSenderWithoutReplyTo) {
    RecordingSender sender;
    sender.readReceipt = 1;
    sender.deliveryReceipt = 1;
    sender.sendPlain("you@example.net", "x");
    EXPECT_TRUE(contains(sender.wire, "Return-Receipt-To: me@example.org\r\n"));
    EXPECT_TRUE(contains(sender.wire, "Disposition-Notification-To: me@example.org\r\n"));
    EXPECT_FALSE(contains(sender.wire, "Reply-To"));
}

TEST_F(MessageSenderTest, EightBitSubjectIsEncodedUnlessEightBitIsOn) {
    RecordingSender sender;
    sender.setCharset("iso-8859-1");
    // The subject literal is cut after \xdf because a hex escape takes every hex digit that
    // follows; joined, the final e would become part of the escape. Encoded, FC and DF turn into
    // =FC and =DF and the e stays as it is.
    sender.sendPlain("you@example.net", "caf\xe9",
                     "Gr\xfc\xdf"
                     "e");
    EXPECT_TRUE(contains(sender.wire, "Subject: =?iso-8859-1?q?Gr=FC=DFe?=\r\n"));
    EXPECT_TRUE(contains(sender.wire, "Content-Type: text/plain; charset=iso-8859-1\r\n"));
    EXPECT_TRUE(contains(sender.wire, "\r\n\r\ncaf=E9\r\n\r\n.\r\n"));

    sender.eightBit = 1;
    // Empties the record so that the checks below see the second message alone.
    sender.wire.clear();
    sender.sendPlain("you@example.net", "caf\xe9",
                     "Gr\xfc\xdf"
                     "e");
    EXPECT_TRUE(contains(sender.wire,
                         "Subject: Gr\xfc\xdf"
                         "e\r\n"));
    EXPECT_TRUE(
        contains(sender.wire, "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n\r\n.\r\n"));
    // The switch to 8bit stays for later messages of the object.
    EXPECT_EQ(sender.quotedPrintable, 0);
}

// Seven values each try to start a header line, using CR LF, a lone LF or a lone CR. Every CR or
// LF turns into one blank, so the CR LF in the subject leaves two blanks and the lone CR in the
// errors address leaves one.
TEST_F(MessageSenderTest, HeaderValuesFromOutsideStayOnOneLine) {
    RecordingSender sender;
    sender.setOrganization("Org\r\nX-Evil: 1");
    sender.setSensitivity("Private\nX-Evil: 2");
    sender.setCharset("us-ascii\r\nX-Evil: 3");
    static_cast<void>(sender.sendWithStrings(
        "me@example.org\r\nX-Evil: 4", "r@example.org\nX-Evil: 5", "you@example.net",
        "Hi\r\nX-Evil: 6", "x", 1, "", "", "", "e@example.org\rX-Evil: 7"));
    EXPECT_FALSE(contains(sender.wire, "\nX-Evil")) << sender.wire;
    EXPECT_FALSE(contains(sender.wire, "\rX-Evil")) << sender.wire;
    EXPECT_TRUE(contains(sender.wire, "Subject: Hi  X-Evil: 6\r\n"));
    EXPECT_TRUE(contains(sender.wire, "Errors-To: e@example.org X-Evil: 7\r\n"));
}

// Unlike the single values, this text keeps its line breaks and must bring its own closing CR LF,
// or Date would run on from its last line. It takes the place of X-Mailer, before Date.
TEST_F(MessageSenderTest, CustomHeaderReplacesTheMailerLineAsGiven) {
    RecordingSender sender;
    sender.customHeader = "X-Campaign: spring\r\nX-Batch: 2\r\n";
    sender.sendPlain("you@example.net", "x");
    EXPECT_TRUE(
        contains(sender.wire, "MIME-Version: 1.0\r\nX-Campaign: spring\r\nX-Batch: 2\r\nDate: "));
    EXPECT_FALSE(contains(sender.wire, "X-Mailer"));
}

TEST_F(MessageSenderTest, HeaderLongerThanTheBufferIsWrittenWhole) {
    RecordingSender sender;
    // The subject comes to 3893 characters, far beyond this 32-byte buffer.
    sender.setBufferSize(32);
    std::string subject;
    for (int i = 0; i < 500; ++i) subject += "word" + std::to_string(i) + " ";
    subject += "end";
    sender.sendPlain("you@example.net", "x", subject);
    // Folded at its blanks: unfolded, it is the whole subject.
    const std::size_t start = sender.wire.find("\r\nSubject: ") + 2;
    // A folded line goes on with a blank, so a CR LF directly followed by MIME-Version marks the
    // end of the field.
    const std::string field =
        sender.wire.substr(start, sender.wire.find("\r\nMIME-Version: ") - start);
    std::string unfolded;
    std::size_t at = 0;
    // Takes out just the CR LF pairs. The blank that opens each continuation line is kept, since
    // it is the subject's own blank and the comparison needs it. The limit of 78 does not count
    // the CR LF.
    for (std::size_t end; (end = field.find("\r\n", at)) != std::string::npos; at = end + 2) {
        EXPECT_LE(end - at, 78u);
        unfolded += field.substr(at, end - at);
    }
    unfolded += field.substr(at);
    EXPECT_EQ(unfolded, "Subject: " + subject);
}

// Dots are doubled at line starts, so "..two" becomes "...two" and "end." stays. The final "."
// follows a bare line feed and still counts as a line start, so it becomes "..".
TEST_F(MessageSenderTest, LinesStartingWithADotAreDoubledOnDotTerminatedTransports) {
    // A bare line feed ends a line on the wire as CR LF does.
    const std::string body = ".hidden\r\n..two\r\nend.\n.";
    RecordingSender sender;
    sender.quotedPrintable = 0;
    sender.reply = -1;
    EXPECT_EQ(sender.sendPlain("you@example.net", body), -1);
    EXPECT_TRUE(contains(sender.wire, "7bit\r\n\r\n..hidden\r\n...two\r\nend.\r\n..\r\n\r\n.\r\n"))
        << sender.wire;

    RecordingSender appender;
    appender.quotedPrintable = 0;
    appender.noDotTerminator = 1;
    // The same refusing reply as above, yet the result is 1: without the dot terminator, the reply
    // does not decide the outcome of the send.
    appender.reply = -1;
    EXPECT_EQ(appender.sendPlain("you@example.net", body), 1);
    EXPECT_EQ(appender.wire.substr(appender.wire.find("7bit\r\n")),
              "7bit\r\n\r\n.hidden\r\n..two\r\nend.\r\n.\r\n\r\n");

    // Quoted-printable never leaves a dot at a line start.
    RecordingSender encoded;
    // Encoding the first dot of a line is enough: "..two" becomes "=2E.two", which needs no
    // doubling.
    encoded.sendPlain("you@example.net", body);
    EXPECT_TRUE(contains(encoded.wire, "\r\n\r\n=2Ehidden\r\n=2E.two\r\nend.\r\n=2E\r\n\r\n.\r\n"));
}

TEST_F(MessageSenderTest, MessageWithoutBodyStillEnds) {
    RecordingSender sender;
    static_cast<void>(sender.sendWithStrings("me@example.org", "", "you@example.net", "", nullptr,
                                             0, "", "", "", ""));
    const std::string tail = "Content-Transfer-Encoding: quoted-printable\r\n\r\n\r\n.\r\n";
    // Guards the unsigned subtraction below, which would wrap around if wire were shorter than the
    // tail.
    ASSERT_GE(sender.wire.size(), tail.size());
    EXPECT_EQ(sender.wire.substr(sender.wire.size() - tail.size()), tail);
    // A message without a body reports no progress at all, not even 0 or 100.
    EXPECT_TRUE(sender.percents.empty());
}

TEST_F(MessageSenderTest, RawMessageIsSentAsItIs) {
    // Only the transport's dot rule touches it: the lone "." inside would
    // otherwise end the transfer early.
    const std::string body = "Subject: ready-made\r\n\r\nline\r\n.\r\nafter";
    RecordingSender sender;
    sender.raw = 1;
    // In raw mode no headers are written, so the subject passed here must not show up in wire.
    sender.sendPlain("you@example.net", body, "ignored");
    EXPECT_EQ(sender.wire, "Subject: ready-made\r\n\r\nline\r\n..\r\nafter\r\n\r\n.\r\n");

    RecordingSender appender;
    appender.raw = 1;
    appender.noDotTerminator = 1;
    appender.sendPlain("you@example.net", body);
    EXPECT_EQ(appender.wire, body + "\r\n\r\n");
}

// Zone strings in this form count westward, so IST-5:30 lies east of UTC and gives +0530: 09:43:07
// becomes 15:13:07. With gmt set the zone is ignored and the word GMT replaces the offset.
TEST_F(MessageSenderTest, DateValueCarriesTheZoneOffset) {
    const struct {
        const char* zone;
        bool gmt;
        const char* expected;
    } cases[] = {
        {"IST-5:30", false, "Wed, 31 May 2000 15:13:07 +0530"},
        {"EST5", false, "Wed, 31 May 2000 04:43:07 -0500"},
        {"NST3:30", false, "Wed, 31 May 2000 06:13:07 -0330"},
        {"UTC0", false, "Wed, 31 May 2000 09:43:07 +0000"},
        // Summer time adds its hour.
        {"CET-1CEST,M3.5.0,M10.5.0/3", false, "Wed, 31 May 2000 11:43:07 +0200"},
        {"IST-5:30", true, "Wed, 31 May 2000 09:43:07 GMT"},
    };
    for (const auto& c : cases) {
        test::useZone(c.zone);
        EXPECT_EQ(MessageSender::formatDate(test::kFixedTime, c.gmt), c.expected) << c.zone;
    }
    test::useZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Midnight UTC on 1 January 2000 falls outside summer time, so the same zone now adds one hour
    // instead of two.
    EXPECT_EQ(MessageSender::formatDate(946684800, false), "Sat, 01 Jan 2000 01:00:00 +0100");

    test::useZone("EST5");
    RecordingSender sender;
    sender.gmtDate = 1;
    sender.sendPlain("you@example.net", "x");
    EXPECT_TRUE(contains(sender.wire, "Date: Wed, 31 May 2000 09:43:07 GMT\r\n"));
}

// Content-Base needs html and is dropped when the body is uuencoded, which also overrides the html
// type and quoted-printable. Quoted-printable needs mime: without it the fourth case falls back to
// 7bit. The plain ASCII body "x" is labelled 7bit in the second case despite eightBit, but 8bit in
// the fifth, where mime is off.
TEST_F(MessageSenderTest, ContentHeadersOfASinglePart) {
    const struct {
        int html, mime, quotedPrintable, eightBit, uuencode;
        const char* base;
        const char* expected;
    } cases[] = {
        {1, 1, 1, 0, 0, "http://example.org/",
         "Content-Base: http://example.org/\r\nContent-Type: text/html; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
        {1, 1, 0, 1, 0, "",
         "Content-Type: text/html; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n"},
        {0, 1, 0, 0, 0, "http://ignored/",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n"},
        {0, 0, 1, 0, 0, "",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n"},
        {0, 0, 0, 1, 0, "",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n"},
        {1, 1, 1, 0, 1, "http://ignored/",
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: X-UUencode\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RecordingSender sender;
        sender.html = c.html;
        sender.mime = c.mime;
        sender.quotedPrintable = c.quotedPrintable;
        sender.eightBit = c.eightBit;
        sender.uuencodeBody = c.uuencode;
        static_cast<void>(sender.sendWithStrings("me@example.org", "", "you@example.net", "", "x",
                                                 1, c.base, "", "", ""));
        // Starts at the first content header of either kind, so an unwanted Content-Base ahead of
        // Content-Type makes the comparison fail.
        const std::size_t start = sender.wire.find("Content-");
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(sender.wire.substr(start, std::string(c.expected).size()), c.expected)
            << c.expected;
        EXPECT_EQ(contains(sender.wire, "MIME-Version"), c.mime == 1);
    }
}

TEST_F(MessageSenderTest, UuencodedBody) {
    RecordingSender sender;
    sender.uuencodeBody = 1;
    sender.sendPlain("you@example.net", "Cat");
    // The "#" is the line's length, 32 + 3. The three bytes of "Cat" split into the six-bit values
    // 16, 54, 5 and 52, and adding 32 to each gives "0V%T". The lone backquote is the line of
    // length zero that closes the data.
    EXPECT_TRUE(contains(sender.wire,
                         "Content-Transfer-Encoding: X-UUencode\r\n\r\n"
                         "begin 644 noname.txt\r\n#0V%T\r\n`\r\nend\r\n\r\n\r\n.\r\n"));
}

// Hiding and news mode are both switched on to show that they do not affect the list form: To
// lines are still written, and no Newsgroups line. The bcc address stays out of the whole message,
// not just the recipient lines.
TEST_F(MessageSenderTest, ListsWriteOneLinePerAddress) {
    PointerQueue<SharedString> to, cc, bcc;
    to.pushBack("a@x.example");
    to.pushBack("b@x.example");
    cc.pushBack("c@x.example");
    bcc.pushBack("secret@x.example");
    RecordingSender sender;
    sender.hideRecipients = 1;
    sender.newsMode = 1;
    static_cast<void>(sender.sendWithLists("me@example.org", "", to, "", "x", 1, "", cc, bcc, ""));
    EXPECT_EQ(recipients(sender), "To: a@x.example\r\nTo: b@x.example\r\nCc: c@x.example\r\n");
    EXPECT_FALSE(contains(sender.wire, "secret"));
}

TEST_F(MessageSenderTest, ProgressRunsFromZeroToAHundred) {
    RecordingSender sender;
    sender.sendPlain("you@example.net", std::string(3000, '\xe9'));
    // Must stop the test on failure, since front and back may not be called on an empty vector.
    ASSERT_GE(sender.percents.size(), 2u);
    EXPECT_EQ(sender.percents.front(), 0);
    EXPECT_EQ(sender.percents.back(), 100);
    // The encoded body (three characters a byte, plus soft breaks) is what counts.
    EXPECT_GT(sender.progressTotal, 9000);
    EXPECT_EQ(sender.progressDone, sender.progressTotal);
    EXPECT_EQ(sender.bytesSent, sender.progressDone);
}

}  // namespace
}  // namespace vandra
