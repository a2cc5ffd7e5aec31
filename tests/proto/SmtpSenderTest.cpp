// The SMTP conversation, played against a scripted server on loopback that
// records every byte the client sent.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "proto/SmtpScript.h"
#include "proto/SmtpSender.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::commands;
using test::loopbackName;
using test::ScriptedPeer;
using test::serve;
using namespace std::chrono_literals;

// A sender with a fixed clock (the Date line and boundaries stay the same)
// and, on request, one-second reply waits shortened to a few milliseconds.
class TestSender : public SmtpSender {
public:
    int waitReadable(int seconds, int microseconds) override {
        if (fastWaits) return EnvelopeSender::waitReadable(0, 2000);
        return EnvelopeSender::waitReadable(seconds, microseconds);
    }
    int sendText(const std::string& to, const std::string& cc = "", const std::string& bcc = "",
                 const std::string& body = "Hello\r\n") {
        return sendWithStrings("Me <me@example.org>", "", to, "Hi", body.data(),
                               static_cast<int>(body.size()), "", cc, bcc, "")
            .status();
    }
    bool fastWaits = false;

protected:
    // The expected Date line "Wed, 31 May 2000 09:43:07 +0000" in the delivery test is this
    // moment, so the two must change together.
    std::time_t currentTime() const override { return 959766187; }  // 2000-05-31 09:43:07 UTC
    long processClock() const override { return 7; }
    long nextRandom() override { return 42; }
};

std::string port(const ScriptedPeer& peer) {
    return std::to_string(peer.port());
}

class SmtpSenderTest : public ::testing::Test {
protected:
    // The expected "+0000" in the Date line holds only when local time is UTC. tzset() makes the C
    // library take up the new TZ value, which applies to the whole process and stays set after the
    // test.
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};

TEST_F(SmtpSenderTest, DeliversWithExtensionsTheServerAdvertised) {
    ScriptedPeer peer;
    // A dash after the code means that more lines follow, and the space in "250 ETRN" marks the
    // last one. The sender has to read all four lines to see the three extensions.
    serve(peer, "250-test greets you\r\n250-8BITMIME\r\n250-DSN\r\n250 ETRN\r\n");
    peer.start();

    TestSender sender;
    // This is a request, not a promise: MAIL carries BODY=8BITMIME here because the server
    // advertised 8BITMIME too. The HELO fallback test sets the same flag and gets a plain MAIL
    // command.
    sender.eightBit = 1;
    // Adds NOTIFY and ORCPT to the RCPT commands for To and Cc, and a Return-Receipt-To header. In
    // this string form the Bcc recipient gets a bare RCPT, whereas sendWithLists() gives Bcc the
    // parameters as well.
    sender.deliveryReceipt = 1;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_TRUE(sender.ehloAccepted && sender.eightBitMimeAdvertised && sender.dsnAdvertised &&
                sender.etrnAdvertised);
    // The To text has two commas but two recipients, since the comma in "(Bob, B.)" lies inside a
    // comment. The body line that starts with a dot must go out with a second dot, or a server
    // could take a lone "." in a text for the end of the content.
    EXPECT_EQ(sender.sendText("Ann <ann+news@example.net>, bob@example.net (Bob, B.)",
                              "carl@example.net", "dora@example.net", "Hello\r\n.dot line\r\n"),
              1);
    sender.closeSession();
    // The order matters: closeSession() sends the QUIT on which the serve() script ends
    // successfully, join() waits for that end, and only then is the transcript complete enough to
    // compare.
    ASSERT_TRUE(peer.join());

    const std::string name = loopbackName();
    // Compared byte for byte, which also fixes the layout: the To header is folded with a tab
    // after each comma, even the one inside the comment, the Bcc address shows up in RCPT alone,
    // and two empty lines follow the body before the final dot.
    EXPECT_EQ(peer.received(), "EHLO " + name +
                                   "\r\n"
                                   "MAIL FROM:<me@example.org> BODY=8BITMIME\r\n"
                                   // ORCPT carries the address as xtext: "+" becomes "+2B".
                                   "RCPT TO:<ann+news@example.net> NOTIFY=DELAY,SUCCESS,FAILURE "
                                   "ORCPT=rfc822;ann+2Bnews@example.net\r\n"
                                   "RCPT TO:<bob@example.net> NOTIFY=DELAY,SUCCESS,FAILURE "
                                   "ORCPT=rfc822;bob@example.net\r\n"
                                   "RCPT TO:<carl@example.net> NOTIFY=DELAY,SUCCESS,FAILURE "
                                   "ORCPT=rfc822;carl@example.net\r\n"
                                   "RCPT TO:<dora@example.net>\r\n"
                                   "DATA\r\n"
                                   "To: Ann <ann+news@example.net>,\r\n"
                                   "\tbob@example.net (Bob,\r\n"
                                   "\tB.)\r\n"
                                   "Cc: carl@example.net\r\n"
                                   "From: Me <me@example.org>\r\n"
                                   "Subject: Hi\r\n"
                                   "MIME-Version: 1.0\r\n"
                                   "X-Mailer: VANDRA (May 31 2000 09:43:07)\r\n"
                                   "Return-Receipt-To: Me <me@example.org>\r\n"
                                   "Date: Wed, 31 May 2000 09:43:07 +0000\r\n"
                                   "Content-Type: text/plain; charset=us-ascii\r\n"
                                   "Content-Transfer-Encoding: 8bit\r\n"
                                   "\r\n"
                                   "Hello\r\n"
                                   "..dot line\r\n"
                                   "\r\n\r\n"
                                   ".\r\n"
                                   "QUIT\r\n");
}

// Unencoded 8-bit text ("-qp:0", "-8") goes only to a server that offers
// 8BITMIME, says so in MAIL FROM and is labelled 8bit; elsewhere, and for a
// line over the 998-byte limit, it goes out quoted-printable.
TEST_F(SmtpSenderTest, EightBitTextIsLabelledAndSentAsTheServerAllows) {
    const std::string longLine(1500, 'w');
    struct Case {
        const char* what;
        bool offers8BitMime;
        int option;  // 0 "-qp:0", 1 "-8", 2 "-uue" with a text attachment
        std::string body;
        const char* mailFrom;
        const char* encoding;
        std::string sentBody;
    };
    const std::vector<Case> cases = {
        {"8BITMIME offered", true, 0, "Gr\xc3\xbc\xc3\x9f" "e\r\n",
         "MAIL FROM:<me@example.org> BODY=8BITMIME\r\n", "8bit",
         "\r\n\r\nGr\xc3\xbc\xc3\x9f" "e\r\n\r\n\r\n.\r\n"},
        {"no 8BITMIME", false, 0, "Gr\xc3\xbc\xc3\x9f" "e\r\n",
         "MAIL FROM:<me@example.org>\r\n", "quoted-printable",
         "\r\n\r\nGr=C3=BC=C3=9Fe\r\n\r\n\r\n.\r\n"},
        {"no 8BITMIME with -8", false, 1, "Gr\xc3\xbc\xc3\x9f" "e\r\n",
         "MAIL FROM:<me@example.org>\r\n", "quoted-printable",
         "\r\n\r\nGr=C3=BC=C3=9Fe\r\n\r\n\r\n.\r\n"},
        {"a line over 998 bytes", true, 1, longLine + "\r\n",
         "MAIL FROM:<me@example.org> BODY=8BITMIME\r\n", "quoted-printable",
         "\r\n\r\n" + std::string(75, 'w') + "=\r\n"},
        {"text attachment with -uue", true, 2, "Gr\xc3\xbc\xc3\x9f" "e\n",
         "MAIL FROM:<me@example.org> BODY=8BITMIME\r\n", "8bit",
         "\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
         "Gr\xc3\xbc\xc3\x9f" "e\r\n\r\n--"},
        {"text attachment with -uue, no 8BITMIME", false, 2, "Gr\xc3\xbc\xc3\x9f" "e\n",
         "MAIL FROM:<me@example.org>\r\n", "quoted-printable",
         "\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
         "Gr=C3=BC=C3=9Fe\r\n\r\n--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer;
        serve(peer, c.offers8BitMime ? "250-test\r\n250 8BITMIME\r\n" : "250 test\r\n");
        peer.start();
        TestSender sender;
        sender.detectUtf8 = 0;
        sender.eightBit = c.option == 1;
        sender.quotedPrintable = c.option != 0;
        sender.uuencodeBody = c.option == 2;
        test::TempDir dir;
        if (c.option == 2) {
            ASSERT_EQ(sender.addAttachment(dir.write("notes.txt", c.body)), 1);
        }
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        EXPECT_EQ(sender.sendText("you@example.net", "", "", c.body), 1);
        sender.closeSession();
        ASSERT_TRUE(peer.join());
        const std::string sent = peer.received();
        EXPECT_NE(sent.find("\r\n" + std::string(c.mailFrom)), std::string::npos) << sent;
        EXPECT_NE(sent.find("\r\nContent-Transfer-Encoding: " + std::string(c.encoding) +
                            c.sentBody),
                  std::string::npos)
            << sent.substr(0, 1200);
    }
}

// A server that announces SIZE hears the message's size in MAIL FROM (never
// more than what is then sent), and a message over its limit is refused
// before MAIL FROM, with nothing of it sent.
TEST_F(SmtpSenderTest, SizeIsDeclaredAndAMessageOverTheLimitIsNotSent) {
    const struct {
        std::string ehlo;
        std::size_t attachment;
        std::string mailFrom;  // empty: refused before MAIL FROM
    } cases[] = {
        {"250-test\r\n250 SIZE 1000\r\n", 300, "MAIL FROM:<me@example.org> SIZE=307\r\n"},
        {"250-test\r\n250 SIZE 1000\r\n", 993, "MAIL FROM:<me@example.org> SIZE=1000\r\n"},
        {"250-test\r\n250 SIZE 1000\r\n", 994, ""},
        // No number, 0, or one beyond any size: no limit, still declared.
        {"250-test\r\n250 SIZE\r\n", 5000, "MAIL FROM:<me@example.org> SIZE=5007\r\n"},
        {"250-test\r\n250 SIZE 0\r\n", 5000, "MAIL FROM:<me@example.org> SIZE=5007\r\n"},
        {"250-test\r\n250 SIZE 99999999999999999999999\r\n", 5000,
         "MAIL FROM:<me@example.org> SIZE=5007\r\n"},
        // Not offered: nothing declared, nothing refused.
        {"250-test\r\n250 SIZEX 10\r\n", 5000, "MAIL FROM:<me@example.org>\r\n"},
        {"250 test\r\n", 5000, "MAIL FROM:<me@example.org>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ehlo + std::to_string(c.attachment));
        ScriptedPeer peer;
        serve(peer, c.ehlo);
        peer.start();
        test::TempDir dir;
        TestSender sender;
        ASSERT_EQ(sender.addAttachment(dir.write("data.bin", std::string(c.attachment, 'x'))), 1);
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        const int result = sender.sendText("ann@example.net");
        const std::string status = sender.status;
        const std::string step = sender.step;
        sender.closeSession();
        ASSERT_TRUE(peer.join());
        if (c.mailFrom.empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(status,
                      "the message is too large for the server: at least 1001 bytes, its SIZE "
                      "limit is 1000 bytes");
            EXPECT_EQ(step, "MAIL FROM");
            EXPECT_EQ(test::commands(peer.received()), "EHLO NAME\r\nQUIT\r\n");
            continue;
        }
        EXPECT_EQ(result, 1) << status;
        EXPECT_EQ(test::commands(peer.received()), "EHLO NAME\r\n" + c.mailFrom +
                                                       "RCPT TO:<ann@example.net>\r\n"
                                                       "DATA\r\n<message>\r\nQUIT\r\n");
        const std::size_t declared = c.mailFrom.find("SIZE=");
        if (declared == std::string::npos) continue;
        const auto sent = test::contents(peer.received());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_LE(std::stoull(c.mailFrom.substr(declared + 5)), sent[0].size());
    }

    // Without MIME the files are not this sender's to write (a prepared
    // message carries them in its body): they neither count nor refuse.
    ScriptedPeer peer;
    serve(peer, "250-test\r\n250 SIZE 1000\r\n");
    peer.start();
    test::TempDir dir;
    TestSender sender;
    ASSERT_EQ(sender.addAttachment(dir.write("data.bin", std::string(5000, 'x'))), 1);
    sender.mime = 0;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(sender.sendText("ann@example.net"), 1) << sender.status;
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    EXPECT_NE(peer.received().find("MAIL FROM:<me@example.org> SIZE=7\r\n"), std::string::npos)
        << peer.received();
}

TEST_F(SmtpSenderTest, EhloRefusedFallsBackToHeloWithoutExtensions) {
    ScriptedPeer peer;
    serve(peer, "", [](const std::string& line) {
        // rfind() with position 0 can match at the start of the line only, so this is a "starts
        // with" test. The hook answers before the defaults, so the EHLO reply handed to serve() is
        // not used, while HELO still gets its default 250.
        return line.rfind("EHLO", 0) == 0 ? "500 unknown\r\n" : "";
    });
    peer.start();

    TestSender sender;
    sender.eightBit = 1;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(sender.ehloAccepted, 0);
    // No AUTH was advertised: nothing is sent, and the status says why.
    EXPECT_EQ(sender.login("user", "secret"), 0);
    EXPECT_NE(sender.status.find("no AUTH"), std::string::npos) << sender.status;
    EXPECT_EQ(sender.sendText("you@example.net"), 1);
    // Without an advertised ETRN the request fails on the client's side: the transcript below has
    // no ETRN command.
    EXPECT_EQ(sender.requestQueueRun("example.net"), -1);
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(commands(peer.received()),
              "EHLO NAME\r\nHELO NAME\r\n"
              "MAIL FROM:<me@example.org>\r\nRCPT TO:<you@example.net>\r\nDATA\r\n<message>\r\n"
              "QUIT\r\n");
}

TEST_F(SmtpSenderTest, LoginPicksLoginOverPlainAndKeepsCredentialsOutOfTheTrace) {
    // "dXNlcg==" is "user", "c2VjcmV0" "secret", "AHVzZXIAc2VjcmV0" NUL user NUL secret.
    const struct {
        const char* advertised;
        int result;
        const char* expected;
    } cases[] = {
        {"250 AUTH=LOGIN\r\n", 1, "AUTH LOGIN dXNlcg==\r\nc2VjcmV0\r\n"},
        {"250 AUTH PLAIN LOGIN CRAM-MD5\r\n", 1, "AUTH LOGIN dXNlcg==\r\nc2VjcmV0\r\n"},
        {"250 AUTH PLAIN\r\n", 1, "AUTH PLAIN\r\nAHVzZXIAc2VjcmV0\r\n"},
        {"250-AUTH=PLAIN\r\n250 SIZE 100\r\n", 1, "AUTH PLAIN\r\nAHVzZXIAc2VjcmV0\r\n"},
        {"250 AUTH CRAM-MD5\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        serve(peer, c.advertised, [](const std::string& line) -> std::string {
            if (line.rfind("AUTH", 0) == 0) return "334 go on\r\n";
            if (line == "c2VjcmV0" || line == "AHVzZXIAc2VjcmV0") return "235 welcome\r\n";
            return "";
        });
        peer.start();
        TestSender sender;
        sender.verbose = 1;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        testing::internal::CaptureStdout();
        const int result = sender.login("user", "secret").status();
        const std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.advertised;
        if (c.result == 0) {
            EXPECT_NE(sender.status.find("LOGIN, PLAIN"), std::string::npos);
        }
        EXPECT_EQ(trace.find("c2VjcmV0"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("dXNlcg"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("AHVzZXIAc2VjcmV0"), std::string::npos) << trace;
        sender.closeSession();
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\n" + std::string(c.expected) + "QUIT\r\n")
            << c.advertised;
    }
}

TEST_F(SmtpSenderTest, LoginRefusals) {
    // The server can refuse at two points: after the password (535) or at the AUTH command itself
    // (504). Both must give -1, not the 0 that stands for a missing method.
    const struct {
        const char* passwordReply;
        const char* firstReply;
        int result;
    } cases[] = {
        {"535 no\r\n", "334 go on\r\n", -1},
        {"", "504 not here\r\n", -1},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        // The hook keeps a reference to the current row, so the peer has to be joined before this
        // pass of the loop ends.
        serve(peer, "250 AUTH LOGIN\r\n", [&c](const std::string& line) {
            if (line.rfind("AUTH", 0) == 0) return std::string(c.firstReply);
            if (line == "c2VjcmV0") return std::string(c.passwordReply);
            return std::string();
        });
        peer.start();
        TestSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        EXPECT_EQ(sender.login("user", "secret"), c.result);
        sender.closeSession();
        ASSERT_TRUE(peer.join());
    }

    {
        // A long password goes out whole, not cut at one base64 line.
        const std::string password(60, 'a');
        std::string encoded;
        // Base64 turns three bytes into four characters, and "aaa" becomes "YWFh". The 60
        // characters are 20 such groups, giving 80 characters without padding, more than the 76 of
        // a MIME base64 line.
        for (int i = 0; i < 20; ++i) encoded += "YWFh";
        ScriptedPeer peer;
        // Only the complete 80 characters get 235. A password cut short or split over two lines
        // would meet the default 500, and login() would not return 1.
        serve(peer, "250 AUTH LOGIN\r\n", [&encoded](const std::string& line) {
            if (line.rfind("AUTH", 0) == 0) return std::string("334 go on\r\n");
            return std::string(line == encoded ? "235 ok\r\n" : "");
        });
        peer.start();
        TestSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        EXPECT_EQ(sender.login("user", password), 1);
        sender.closeSession();
        ASSERT_TRUE(peer.join());
    }

    // Credentials that would break the command line are never sent.
    ScriptedPeer peer;
    // No hook is set, so an AUTH command would get 500 and login() might return -1 for that
    // reason. The transcript at the end is therefore what proves that nothing was sent.
    serve(peer, "250 AUTH LOGIN\r\n");
    peer.start();
    TestSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(sender.login("user", SharedString("se\r\ncret")), -1);
    // The length is given because the text contains a NUL: read as a plain C string it would end
    // after "us" and pass as an ordinary name.
    EXPECT_EQ(sender.login(SharedString("us\0er", 5), "secret"), -1);
    EXPECT_NE(sender.status.find("line break or NUL"), std::string::npos);
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\nQUIT\r\n");
}

TEST_F(SmtpSenderTest, RecipientLimitSplitsIntoTransactionsWithRset) {
    const std::string one = "MAIL FROM:<me@example.org>\r\n";
    const std::string data = "DATA\r\n<message>\r\n";
    auto rcpt = [](const char* a) { return "RCPT TO:<" + std::string(a) + ">\r\n"; };

    ScriptedPeer peer;
    serve(peer);
    peer.start();
    TestSender sender;
    // Five recipients at two per transaction make three: a and b, then c and d, then e alone. The
    // trailing comma in the To list adds no recipient.
    sender.recipientLimit = 2;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    // The limit is reached at the end of the To list: Cc and Bcc go in later
    // transactions, each with the whole message.
    EXPECT_EQ(
        sender.sendText("a@x.example, b@x.example,", "c@x.example, d@x.example", "e@x.example"), 1);
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    // RSET stands between transactions and not after the last one, so QUIT directly follows the
    // third message.
    EXPECT_EQ(commands(peer.received()),
              "EHLO NAME\r\n" + one + rcpt("a@x.example") + rcpt("b@x.example") + data +
                  "RSET\r\n" + one + rcpt("c@x.example") + rcpt("d@x.example") + data + "RSET\r\n" +
                  one + rcpt("e@x.example") + data + "QUIT\r\n");
    // Every transaction carried the full message, Bcc never in it.
    const std::string all = peer.received();
    std::size_t copies = 0;
    // Looks for the folded Cc header as it stands in the content. Stepping one past each match
    // keeps the same copy from being counted twice.
    for (std::size_t at = 0;
         (at = all.find("Cc: c@x.example,\r\n\td@x.example\r\n", at)) != std::string::npos; ++at)
        ++copies;
    // One copy for each transaction, so a, b and e also see the Cc header although c and d were
    // served in the second transaction.
    EXPECT_EQ(copies, 3u);
    // The Bcc address appears in its RCPT command only.
    EXPECT_EQ(all.find("e@x.example"), all.rfind("e@x.example"));
    EXPECT_EQ(all.find("Bcc"), std::string::npos);
}

TEST_F(SmtpSenderTest, OnexMeansOneRecipientPerTransactionAndASecondSendBeginsWithRset) {
    ScriptedPeer peer;
    serve(peer, "250-test\r\n250 ONEX\r\n");
    peer.start();
    TestSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    // The test does not assign this: open() took the limit from the ONEX line of the reply.
    EXPECT_EQ(sender.recipientLimit, 1);
    EXPECT_EQ(sender.sendText("a@x.example, b@x.example"), 1);
    // The first call leaves no RSET behind its last message, so the one before c's MAIL is sent by
    // this second call. Without it the server would still be in the state left by the previous
    // transaction.
    EXPECT_EQ(sender.sendText("c@x.example"), 1);
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(commands(peer.received()),
              "EHLO NAME\r\n"
              "MAIL FROM:<me@example.org>\r\nRCPT TO:<a@x.example>\r\nDATA\r\n<message>\r\n"
              "RSET\r\nMAIL FROM:<me@example.org>\r\nRCPT TO:<b@x.example>\r\nDATA\r\n<message>\r\n"
              "RSET\r\nMAIL FROM:<me@example.org>\r\nRCPT TO:<c@x.example>\r\nDATA\r\n<message>\r\n"
              "QUIT\r\n");
}

TEST_F(SmtpSenderTest, RefusedRecipients) {
    // A search anywhere in the line is enough, because serve() consumes the message content
    // itself: a "bad@" in a To header does not reach the hook, but one in a RCPT command does.
    auto refuseBad = [](const std::string& line) {
        return line.find("bad@") != std::string::npos ? std::string("550 no such user\r\n")
                                                      : std::string();
    };
    const struct {
        int ignoreRefused;
        // With the probe no DATA follows, and the result is that of the last recipient. So "ok,
        // bad" gives -1 even with ignoreRefused set, though the first address was accepted.
        int probe;
        const char* to;
        const char* bcc;
        int result;
        const char* expected;
    } cases[] = {
        // A refused To recipient ends the send before DATA.
        {0, 0, "bad@x.example, ok@x.example", "", -1, "RCPT TO:<bad@x.example>\r\n"},
        // "-ns" goes on with the next one.
        {1, 0, "bad@x.example, ok@x.example", "", 1,
         "RCPT TO:<bad@x.example>\r\nRCPT TO:<ok@x.example>\r\nDATA\r\n<message>\r\n"},
        // A refused Bcc recipient does not end the send.
        {0, 0, "ok@x.example", "bad@x.example", 1,
         "RCPT TO:<ok@x.example>\r\nRCPT TO:<bad@x.example>\r\nDATA\r\n<message>\r\n"},
        // The probe stops after the recipients with the last one's answer.
        {0, 1, "ok@x.example", "", 1, "RCPT TO:<ok@x.example>\r\n"},
        {1, 1, "ok@x.example, bad@x.example", "", -1,
         "RCPT TO:<ok@x.example>\r\nRCPT TO:<bad@x.example>\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        serve(peer, "250 test\r\n", refuseBad);
        peer.start();
        TestSender sender;
        sender.ignoreRefused = c.ignoreRefused;
        sender.probe = c.probe;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        EXPECT_EQ(sender.sendText(c.to, "", c.bcc), c.result) << c.to;
        // After a failure the status holds the server's reply unchanged, line end included. Rows
        // that succeed despite a refusal make no claim about it.
        if (c.result < 0) {
            EXPECT_EQ(sender.status, "550 no such user\r\n");
        }
        sender.closeSession();
        ASSERT_TRUE(peer.join());
        // QUIT closes the transcript in the refused rows too: a refusal ends the send but leaves
        // the connection usable.
        EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\nMAIL FROM:<me@example.org>\r\n" +
                                                 std::string(c.expected) + "QUIT\r\n")
            << c.to;
    }
}

TEST_F(SmtpSenderTest, NegativeRepliesEndTheSend) {
    const struct {
        // The hook refuses commands starting with this verb, and the steps before it get their
        // default answers. With DATA refused, serve() does not enter its content loop, since that
        // needs a 354, and goes on reading commands.
        const char* verb;
        const char* reply;
        const char* expected;
    } cases[] = {
        {"MAIL", "451 later\r\n", "MAIL FROM:<me@example.org>\r\n"},
        {"DATA", "554 no\r\n", "MAIL FROM:<me@example.org>\r\nRCPT TO:<a@x.example>\r\nDATA\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        serve(peer, "250 test\r\n", [&c](const std::string& line) {
            return line.rfind(c.verb, 0) == 0 ? std::string(c.reply) : std::string();
        });
        peer.start();
        TestSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        EXPECT_EQ(sender.sendText("a@x.example"), -1);
        EXPECT_EQ(sender.status, c.reply);
        sender.closeSession();
        ASSERT_TRUE(peer.join());
        // In the DATA row no final dot was sent, so commands() finds no content to replace and the
        // expected text goes from DATA straight to QUIT.
        EXPECT_EQ(commands(peer.received()),
                  "EHLO NAME\r\n" + std::string(c.expected) + "QUIT\r\n");
    }
}

TEST_F(SmtpSenderTest, ValuesWithLineBreaksSendNothing) {
    ScriptedPeer peer;
    serve(peer, "250 ETRN\r\n");
    peer.start();
    TestSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    // The first address is fine, yet not even MAIL goes out: the whole list is checked before the
    // first command, so no half-finished transaction is left on the server.
    EXPECT_EQ(sender.sendText("a@x.example, b@x.example>\r\nRCPT TO:<spy@x.example"), -1);
    EXPECT_NE(sender.status.find("line break or NUL"), std::string::npos);
    // The address has 11 characters, so a length of 12 takes in the NUL written after it.
    EXPECT_EQ(sender.sendText("a@x.example", "", SharedString("b@x.example\0", 12).str()), -1);
    // A lone "\n" in the sender is refused as well; it need not be a full CR LF.
    EXPECT_EQ(
        sender.sendWithStrings("me@x.example\nRSET", "", "a@x.example", "", "", 0, "", "", "", ""),
        -1);
    EXPECT_EQ(sender.requestQueueRun("x.example\r\nQUIT"), -1);
    // The same request with an ordinary value succeeds, which shows that the -1 before it came
    // from the line break and not from a missing extension, and that the refusals left the
    // connection usable.
    EXPECT_EQ(sender.requestQueueRun("x.example"), 1);
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(commands(peer.received()), "EHLO NAME\r\nETRN x.example\r\nQUIT\r\n");
}

TEST_F(SmtpSenderTest, SendWithListsCarriesDsnForEveryRecipientAndResetsAfterEachMessage) {
    ScriptedPeer peer;
    serve(peer, "250-test\r\n250 DSN\r\n");
    peer.start();
    TestSender sender;
    sender.deliveryReceipt = 1;
    // The To and Cc entries fill the first transaction, so the Bcc entry needs a second one.
    sender.recipientLimit = 2;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    PointerQueue<SharedString> to, cc, bcc;
    to.pushBack("A <a@x.example>");
    cc.pushBack("c@x.example");
    bcc.pushBack("b@x.example");
    // The 3 is the body's length in bytes: "x", CR and LF.
    EXPECT_EQ(sender.sendWithLists("me@example.org", "", to, "Hi", "x\r\n", 3, "", cc, bcc, ""), 1);
    sender.closeSession();
    ASSERT_TRUE(peer.join());
    // Expected for all three recipients, Bcc included, unlike the string form used by sendText().
    const std::string dsn = " NOTIFY=DELAY,SUCCESS,FAILURE ORCPT=rfc822;";
    // RSET follows each message here, also the last one before QUIT, whereas the string form sends
    // it only ahead of a further transaction.
    EXPECT_EQ(commands(peer.received()),
              "EHLO NAME\r\nMAIL FROM:<me@example.org>\r\n"
              "RCPT TO:<a@x.example>" +
                  dsn +
                  "a@x.example\r\n"
                  "RCPT TO:<c@x.example>" +
                  dsn +
                  "c@x.example\r\n"
                  "DATA\r\n<message>\r\nRSET\r\nMAIL FROM:<me@example.org>\r\n"
                  "RCPT TO:<b@x.example>" +
                  dsn +
                  "b@x.example\r\n"
                  "DATA\r\n<message>\r\nRSET\r\nQUIT\r\n");
}

TEST_F(SmtpSenderTest, ExtractAddressAndSplitRecipients) {
    const struct {
        // The forms to cope with: a display name before angle brackets, a missing closing bracket,
        // a trailing comment in parentheses, and spaces or tabs around a bare address.
        const char* mailbox;
        const char* address;
    } addresses[] = {
        {"Ann <ann@x.example>", "ann@x.example"},
        {"<ann@x.example", "ann@x.example"},
        {"  ann@x.example (Ann, A.)", "ann@x.example"},
        {"\tann@x.example  ", "ann@x.example"},
    };
    for (const auto& a : addresses)
        EXPECT_EQ(SmtpSender::extractAddress(a.mailbox).str(), a.address) << a.mailbox;
    // An address beyond the limit is cut to it, not rejected, so 2000 characters come back as
    // exactly kAddressLimit.
    EXPECT_EQ(SmtpSender::extractAddress(std::string(2000, 'a')).length(),
              SmtpSender::kAddressLimit);

    const struct {
        // A comma separates only outside parentheses and quotes, and an unclosed parenthesis keeps
        // the rest as one item. Empty pieces and those starting with "!" or a backslash are
        // dropped: the fourth list has five pieces, a, an empty one, "!b", "\c" and d, and yields
        // a and d without the blanks before d.
        const char* list;
        std::vector<std::string> items;
    } lists[] = {
        {"(Doe, John) <jd@x.example>, b@x.example", {"(Doe, John) <jd@x.example>", "b@x.example"}},
        {"\"Doe, John\" <jd@x.example>,b@x.example",
         {"\"Doe, John\" <jd@x.example>", "b@x.example"}},
        {"a@x.example,", {"a@x.example"}},
        {"a@x.example,, \t!b@x.example,\\c@x.example,  d@x.example",
         {"a@x.example", "d@x.example"}},
        {"(unclosed, a@x.example", {"(unclosed, a@x.example"}},
        {"", {}},
    };
    for (const auto& l : lists) {
        std::vector<std::string> items;
        for (const SharedString& item : SmtpSender::splitRecipients(l.list))
            items.push_back(item.str());
        EXPECT_EQ(items, l.items) << l.list;
    }
}

TEST_F(SmtpSenderTest, GreetingAndTransportFailures) {
    {
        // A refused connection gives the negated socket error.
        TestSender sender;
        EXPECT_EQ(sender.open("127.0.0.1", std::to_string(test::unusedPort())), -ECONNREFUSED);
    }
    {
        // A refusing greeting: no EHLO.
        ScriptedPeer peer;
        peer.send("554 go away\r\n").expectLine("QUIT").send("221 bye\r\n");
        peer.start();
        TestSender sender;
        EXPECT_EQ(sender.open("127.0.0.1", port(peer)), -1);
        EXPECT_EQ(sender.status, "554 go away\r\n");
        sender.closeSession();
        EXPECT_TRUE(peer.join());
    }
    {
        // The server goes away inside a multi-line reply: negative, not neutral.
        ScriptedPeer peer;
        peer.send("220 hi\r\n").readLine().send("250-test\r\n250-DSN\r\n").close();
        peer.start();
        TestSender sender;
        EXPECT_EQ(sender.open("127.0.0.1", port(peer)), -1);
        EXPECT_FALSE(sender.isConnected());
        EXPECT_TRUE(peer.join());
    }
    {
        // A time-out inside a multi-line reply ends it: the next lines are
        // not waited for again and again. The rest of the reply never comes:
        // a client that kept waiting would see the peer give up and close
        // (after its step time-out), not a time-out of its own.
        ScriptedPeer peer;
        peer.send("220 hi\r\n")
            .readLine()
            .send("250 hello\r\n")
            .expectLine("NOOP")
            .send("250-first\r\n")
            .readToEnd();
        peer.start();
        TestSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
        ASSERT_EQ(sender.send("NOOP\r\n", 6), 6);
        sender.fastWaits = true;
        EXPECT_EQ(sender.readReply(), -1);
        // The time-out is named, not shown as the half reply's first line.
        EXPECT_EQ(sender.status.rfind("no reply from the server within ", 0), 0u) << sender.status;
        sender.close();
        EXPECT_TRUE(peer.join());
    }
    {
        // A silent server times out (the waits are shortened here, the
        // goodbye's too).
        ::setenv("VANDRA_WAIT_LIMIT", "150ms", 1);
        ScriptedPeer peer;
        peer.stepTimeout(10s).send("220 hi\r\n").readLine().readLine().readToEnd();
        peer.start();
        TestSender sender;
        sender.fastWaits = true;
        EXPECT_EQ(sender.open("127.0.0.1", port(peer)), -1);  // EHLO, then HELO unanswered
        ::unsetenv("VANDRA_WAIT_LIMIT");
        sender.close();
        EXPECT_TRUE(peer.join());
    }
}

TEST_F(SmtpSenderTest, AServerThatClosesAfterDataEndsTheAttachmentAtOnce) {
    // Once a send has failed nothing more can reach the server: the
    // attachment is read no further, and the cause is the server's close.
    constexpr int kFileSize = 32 << 20;
    test::TempDir dir;
    // The file has 33554432 bytes. The bound checked at the end, a quarter of it, is 8388608
    // bytes, 128 times the 64 KiB receive buffer set below, which leaves ample room for what the
    // sending side buffers.
    const std::string path = dir.write("big.bin", std::string(kFileSize, 'x'));
    ScriptedPeer peer;
    // The server reads none of the data: what the client can write before
    // the close is what the socket buffers take.
    peer.receiveBuffer(64 << 10);
    // The script takes exactly one MAIL and one RCPT before DATA, so the send below must name a
    // single recipient.
    test::acceptUpToData(peer).closeUnread();
    peer.start();
    TestSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    ASSERT_EQ(sender.addAttachment(SharedString(path)), 1);
    // The close of a socket with unread data is a reset: the next send sees
    // the reset, or a broken pipe when the reset came in before it.
    const int sent = sender.sendText("you@example.org");
    if (sent == -ECONNRESET) {
        EXPECT_EQ(sender.status, "connection lost: Connection reset by peer");
    } else {
        EXPECT_EQ(sent, -EPIPE);
        EXPECT_EQ(sender.status, "connection closed by the server");
    }
    // The cause stays available after the send has returned, with the same negated error code.
    EXPECT_EQ(sender.writeFailure(), sent);
    // The bytes taken from the file: what the socket buffers held before the
    // server's refusal came back, far from the whole file.
    EXPECT_LT(sender.progressDone, kFileSize / 4);
    EXPECT_TRUE(peer.join());
}

TEST_F(SmtpSenderTest, RepliesAreReadToTheirLastLine) {
    // An over-long line, a multi-line refusal and firewall chatter before the
    // greeting must each leave the next reply where it belongs.
    ScriptedPeer peer;
    // The proxy line has no reply code and must be skipped to reach the 220. The line of over 3000
    // characters must be consumed to its end, or its tail would be read as the next line and the
    // DSN line missed.
    peer.send("proxy: connecting\r\n220 hi\r\n")
        .readLine()  // the introduction
        .readLine()  // EHLO
        .send("250-" + std::string(3000, 'x') + "\r\n250 DSN\r\n")
        .expectLine("MAIL FROM:<me@example.org>")
        .send("550-first\r\n550 second\r\n")
        .expectLine("QUIT")
        .send("221 bye\r\n");
    peer.start();
    TestSender sender;
    // Goes out as it stands, so it brings its own line end.
    sender.preamble = "CONNECT mail\r\n";
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(sender.dsnAdvertised, 1);
    EXPECT_EQ(sender.sendText("a@x.example"), -1);
    // The status keeps the last line of the refusal, not the first.
    EXPECT_EQ(sender.status, "550 second\r\n");
    // Had reading stopped at "550-first", the leftover "550 second" would be taken as the answer
    // to QUIT instead of the 221.
    EXPECT_EQ(sender.quit(), 1);
    sender.close();
    ASSERT_TRUE(peer.join());
    // Checks that EHLO follows the introduction directly; the machine-dependent name after it is
    // left out.
    EXPECT_EQ(peer.received().rfind("CONNECT mail\r\nEHLO ", 0), 0u);
}

}  // namespace
}  // namespace vandra
