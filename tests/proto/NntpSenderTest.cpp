// The NNTP posting conversation, played against a scripted server on
// loopback that records every byte the client sent.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "proto/NntpSender.h"
#include "proto/RecordingSender.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::ScriptedPeer;

class TestNntpSender : public NntpSender {
public:
    int post(const std::string& groups, const std::string& body = "Hello\r\n") {
        return sendWithStrings("Me <me@example.org>", "", groups, "Hi", body.data(),
                               static_cast<int>(body.size()), "", "", "", "")
            .status();
    }

protected:
    std::time_t currentTime() const override { return test::kFixedTime; }
    long processClock() const override { return 7; }
    long nextRandom() override { return 1; }
};

std::string port(const ScriptedPeer& peer) {
    return std::to_string(peer.port());
}

// The client's side with the article (from the line after POST's 340 to
// its final ".") replaced by "<article>".
std::string commands(const std::string& received) {
    std::string out = received;
    // The search goes on from the place just replaced. The placeholder holds no "Newsgroups: ", so
    // the loop moves forward: "POST\r\nNewsgroups: a ... \r\n.\r\nQUIT\r\n" becomes
    // "POST\r\n<article>\r\nQUIT\r\n".
    for (std::size_t at = 0; (at = out.find("Newsgroups: ", at)) != std::string::npos;) {
        const std::size_t end = out.find("\r\n.\r\n", at);
        // An article without its final "." line stays as it was received, so a cut transfer makes
        // the comparison fail instead of passing as a whole article.
        if (end == std::string::npos) break;
        // The 5 takes in the "\r\n.\r\n" itself. The placeholder brings its own line end, which
        // keeps the next command at the start of a line.
        out.replace(at, end + 5 - at, "<article>\r\n");
    }
    return out;
}

// The login data is handed over before posting but must stay with the client until the server
// answers POST with 480. Then AUTHINFO runs, and POST is repeated once if the login succeeded.
TEST(NntpSenderTest, LoginOnlyWhenTheServerAsksThenPostAgain) {
    const struct {
        const char* name;
        const char* userReply;
        const char* passReply;  // nullptr: no AUTHINFO PASS expected
        // The answer to the repeated POST; nullptr where the login fails and no second POST may
        // follow.
        const char* secondPost;
        // Also decides whether the script waits for an article: a row with -1 ends before one is
        // sent.
        int result;
        const char* sent;
    } cases[] = {
        {"user and password", "381 Enter password\r\n", "281 Authentication succeeded\r\n",
         "340 Ok\r\n", 1,
         "POST\r\nAUTHINFO USER alice\r\nAUTHINFO PASS secret\r\nPOST\r\n<article>\r\n"},
        {"user alone is enough", "281 Authentication succeeded\r\n", nullptr, "340 Ok\r\n", 1,
         "POST\r\nAUTHINFO USER alice\r\nPOST\r\n<article>\r\n"},
        {"password refused", "381 Enter password\r\n", "481 Authentication failed\r\n", nullptr, -1,
         "POST\r\nAUTHINFO USER alice\r\nAUTHINFO PASS secret\r\n"},
        {"user refused", "481 Authentication failed\r\n", nullptr, nullptr, -1,
         "POST\r\nAUTHINFO USER alice\r\n"},
        {"a second 480 is not answered again", "381 Enter password\r\n",
         "281 Authentication succeeded\r\n", "480 Still not allowed\r\n", -1,
         "POST\r\nAUTHINFO USER alice\r\nAUTHINFO PASS secret\r\nPOST\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.send("200 news ready (no posting)\r\n")
            .expectLine("POST")
            .send("480 Posting not allowed\r\n")
            .expectLine("AUTHINFO USER alice")
            .send(c.userReply);
        // A nullptr row drops the whole step, the expected line as well as its answer, so the
        // script goes straight on to the next command.
        if (c.passReply != nullptr) peer.expectLine("AUTHINFO PASS secret").send(c.passReply);
        if (c.secondPost != nullptr) peer.expectLine("POST").send(c.secondPost);
        if (c.result > 0) peer.readUntilLine(".").send("240 Article received\r\n");
        peer.close();
        peer.start();
        TestNntpSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1) << c.name;
        // This 1 says the values were accepted for later use, not that the server agreed: the rows
        // whose login is refused get it too.
        EXPECT_EQ(sender.login("alice", "secret"), 1) << c.name;
        EXPECT_EQ(sender.post("local.test"), c.result) << c.name;
        // The record is read after join(), when the script has run to its end.
        ASSERT_TRUE(peer.join()) << c.name;
        EXPECT_EQ(commands(peer.received()), c.sent) << c.name;
    }
}

TEST(NntpSenderTest, TheArticleInNewsMode) {
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expectLine("POST")
        .send("340 send it\r\n")
        .readUntilLine(".")
        .send("240 Article received\r\n")
        .expectLine("QUIT")
        .send("205 bye\r\n");
    peer.start();
    TestNntpSender sender;
    sender.noArchive = 1;
    sender.quotedPrintable = 0;  // as "-news" sets it
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    PointerQueue<SharedString> groups;
    groups.pushBack(SharedString("comp.a"));
    groups.pushBack(SharedString("comp.b"));
    const PointerQueue<SharedString> none;
    const std::string body = "first\r\n.dot line\r\n";
    EXPECT_EQ(sender.sendWithLists("me@example.org", "", groups, "Hi", body.data(),
                                   static_cast<int>(body.size()), "", none, none, ""),
              1);
    sender.closeSession();
    ASSERT_TRUE(peer.join());

    // The sender base's own article, dot-terminated, with the one extra line.
    test::RecordingSender recorder;
    recorder.newsMode = 1;
    recorder.quotedPrintable = 0;
    static_cast<void>(recorder.sendWithStrings("me@example.org", "", "comp.a,comp.b", "Hi",
                                               body.data(), static_cast<int>(body.size()), "", "",
                                               "", ""));
    std::string expected = recorder.wire;
    expected.insert(expected.find("X-Mailer: "), "X-no-archive: yes\r\n");
    EXPECT_EQ(peer.received(), "POST\r\n" + expected + "QUIT\r\n");
    EXPECT_NE(expected.find("Newsgroups: comp.a,comp.b\r\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("\r\n..dot line\r\n"), std::string::npos) << expected;
}

TEST(NntpSenderTest, RefusalsAndLostConnections) {
    const struct {
        const char* name;
        const char* postReply;     // nullptr: the server closes instead
        const char* articleReply;  // nullptr: the server closes instead
        bool articleSent;
    } cases[] = {
        {"posting not allowed", "440 Posting not allowed\r\n", nullptr, false},
        {"closed instead of 340", nullptr, nullptr, false},
        {"article rejected", "340 Ok\r\n", "441 Duplicate\r\n", true},
        // A 480 here answers the article, not POST: posting again would
        // report a refused article as sent.
        {"480 after the article", "340 Ok\r\n", "480 Authentication required\r\n", true},
        {"closed after the article", "340 Ok\r\n", nullptr, true},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.send("200 ready\r\n").expectLine("POST");
        if (c.postReply != nullptr) peer.send(c.postReply);
        if (c.articleSent) peer.readUntilLine(".");
        if (c.articleReply != nullptr) peer.send(c.articleReply);
        peer.close();
        peer.start();
        TestNntpSender sender;
        static_cast<void>(sender.login("alice", "secret"));
        ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1) << c.name;
        EXPECT_EQ(sender.post("local.test"), -1) << c.name;
        EXPECT_FALSE(sender.status.empty()) << c.name;
        ASSERT_TRUE(peer.join()) << c.name;
        const std::string sent = peer.received();
        EXPECT_EQ(sent.find("AUTHINFO"), std::string::npos) << c.name;
        EXPECT_EQ(sent.find("Newsgroups:") != std::string::npos, c.articleSent) << c.name;
    }
}

// The 340 line carries 3000 filler bytes. If its tail were left in the stream, it would be read as
// the answer to the article, and neither the result 1 nor the 240 status would come out.
TEST(NntpSenderTest, AnOverLongReplyLineIsNotTakenForTheNextReply) {
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expectLine("POST")
        .send("340 " + std::string(3000, 'x') + "\r\n")
        .readUntilLine(".")
        .send("240 Article received\r\n")
        .close();
    peer.start();
    TestNntpSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(sender.post("local.test"), 1);
    EXPECT_EQ(sender.status, "240 Article received\r\n");
    ASSERT_TRUE(peer.join());
}

// A credential is cut at its first blank or tab and at 255 bytes, so a leading tab leaves an empty
// word. Values with a NUL or a line break are not cut by login() but refused.
TEST(NntpSenderTest, Credentials) {
    const struct {
        std::string value;
        std::string word;
    } words[] = {
        {"alice", "alice"},
        {"alice smith", "alice"},
        {"\tlead", ""},
        {std::string(300, 'p'), std::string(255, 'p')},
    };
    for (const auto& w : words) EXPECT_EQ(NntpSender::credentialWord(w.value), w.word) << w.value;

    NntpSender sender;
    // The length is given because the value holds a NUL in the middle: 3 + 1 + 3 bytes. A plain C
    // string would end after "sec".
    EXPECT_EQ(sender.login("alice", SharedString("sec\0ret", 7)), -1);
    // Sent as it stands, this name would end the AUTHINFO line early and put a POST command of its
    // own on the wire.
    EXPECT_EQ(sender.login("alice\r\nPOST", "secret"), -1);
    EXPECT_NE(sender.status.find("line break or NUL"), std::string::npos) << sender.status;
    // A refused login stores no user, and it does not stand in the way of the valid one that
    // follows.
    EXPECT_TRUE(sender.user.empty());
    EXPECT_EQ(sender.login("alice", "secret"), 1);
    EXPECT_EQ(sender.user, "alice");
}

TEST(NntpSenderTest, TheTraceNeverShowsThePassword) {
    ScriptedPeer peer;
    peer.send("200 ready\r\n")
        .expectLine("POST")
        .send("480 Posting not allowed\r\n")
        .expectLine("AUTHINFO USER alice")
        .send("381 Enter password\r\n")
        .expectLine("AUTHINFO PASS s3cr3t")
        .send("281 Ok\r\n")
        .expectLine("POST")
        .send("440 Posting not allowed\r\n")
        .close();
    peer.start();
    TestNntpSender sender;
    sender.verbose = 1;
    static_cast<void>(sender.login("alice", "s3cr3t"));
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    testing::internal::CaptureStdout();
    sender.post("local.test");
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
    EXPECT_NE(trace.find("AUTHINFO USER alice"), std::string::npos) << trace;
}

TEST(NntpSenderTest, AMultiLineAnswerIsReadToItsLastLine) {
    // A "340-" line continues the answer: the article goes out after the
    // last line, and the answer to the article is not taken from the middle.
    ScriptedPeer peer;
    peer.send("200-news\r\n200 ready\r\n")
        .expectLine("POST")
        .send("340-go on\r\n340 send article\r\n")
        .readUntilLine(".")
        .send("441 rejected\r\n")
        .readToEnd();
    peer.start();
    TestNntpSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(sender.post("comp.test"), -1);
    // Had the reader stopped at "340-go on", the status would be "340 send article", taken wrongly
    // as the answer to the article.
    EXPECT_EQ(sender.status, "441 rejected\r\n");
    // Ends the connection without QUIT, unlike closeSession(). The script's readToEnd() waits for
    // this, and the record below ends with the article.
    sender.close();
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(commands(peer.received()), "POST\r\n<article>\r\n");
}

}  // namespace
}  // namespace vandra
