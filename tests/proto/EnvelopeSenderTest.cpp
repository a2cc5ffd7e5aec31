// The transport of the outgoing clients: the host list, the preamble, TLS
// from the start, reply classes and the message on a real connection.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "proto/EnvelopeSender.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

class EnvelopeSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
};

// A sender over a real connection, for the conversation with a peer.
class PeerSender : public EnvelopeSender {
public:
    // These tests talk without a login, so it succeeds with nothing done.
    Result login(const SharedString&, const SharedString&) override {
        return Result::committed(Result::Commit::nothingToDo);
    }

protected:
    // Only the message itself is written, with no commands for sender or recipients, so what the
    // peer receives is exactly the composed content.
    Result deliver(const Envelope& message) override { return writeContent(message); }
};

TEST_F(EnvelopeSenderTest, OpenTriesEachHostAndSendsThePreamble) {
    test::ScriptedPeer peer;
    peer.expectLine("CONNECT relay").send("220 ready\r\n").expectLine("QUIT").send("221 bye\r\n");
    peer.start();
    PeerSender sender;
    // The peer waits for this line before it greets, so the preamble must go out before the first
    // reply is read.
    sender.preamble = "CONNECT relay\r\n";
    // 127.0.0.2 refuses: the peer listens on 127.0.0.1 only.
    EXPECT_EQ(sender.open("127.0.0.2, ,127.0.0.1", std::to_string(peer.port())), 1);
    EXPECT_EQ(sender.status, "220 ready\r\n");
    // The list is kept as given, including the blank entry that open passes over.
    EXPECT_EQ(sender.hosts, "127.0.0.2, ,127.0.0.1");
    EXPECT_EQ(sender.closeSession(), 1);
    EXPECT_FALSE(sender.isConnected());
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "CONNECT relay\r\nQUIT\r\n");
}

TEST_F(EnvelopeSenderTest, OpenReportsTheLastFailure) {
    PeerSender sender;
    // When no host answers, the result is the negative errno of the failed connection, not a plain
    // -1.
    EXPECT_EQ(sender.open("127.0.0.2,127.0.0.3", "1"), -ECONNREFUSED);
    EXPECT_FALSE(sender.isConnected());
    EXPECT_EQ(sender.readReply(), -1);
}

TEST_F(EnvelopeSenderTest, WithSslAServerWithoutTlsFailsTheOpenAndSaysWhy) {
    test::ScriptedPeer peer;
    // The peer answers the TLS handshake with plain text and then reads until the sender hangs up,
    // so a sender that kept the connection open would block the join.
    peer.send("220 plain text only\r\n").readToEnd();
    peer.start();
    PeerSender sender;
    sender.useSsl = 1;
    EXPECT_LT(sender.open("127.0.0.1", std::to_string(peer.port())).status(), 0);
    EXPECT_FALSE(sender.isConnected());
    // Finding the text at position 0 means the status begins with it.
    EXPECT_EQ(sender.status.rfind("TLS failed: ", 0), 0u) << sender.status;
    EXPECT_TRUE(peer.join());
}

TEST_F(EnvelopeSenderTest, ReplyClasses) {
    test::ScriptedPeer peer;
    // open takes the first line as the greeting; the others are read one by one. A code in the
    // 300s counts as success, 450 and the unknown 999 as failures.
    peer.send("220 a\r\n354 b\r\n450 c\r\n999 d\r\nhello\x1b[2J\r\n").close();
    peer.start();
    PeerSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1);
    EXPECT_EQ(sender.readReply(), 1);
    EXPECT_EQ(sender.readReply(), -1);
    EXPECT_EQ(sender.readReply(), -1);
    // Switched on only now, so that the captured output holds this one reply.
    sender.verbose = 1;
    ::testing::internal::CaptureStdout();
    // A line without a reply code is no success.
    const int noCode = sender.readReply().status();
    // The terminal sees no control characters of the server's.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello?[2J\n");
    EXPECT_EQ(noCode, -1);
    // The status keeps the reply as it came, with escape character and line end; only the shown
    // line is cleaned.
    EXPECT_EQ(sender.status, "hello\x1b[2J\r\n");
    sender.verbose = 0;
    // The peer has gone: a failure, never a neutral reply.
    EXPECT_EQ(sender.readReply(), -1);
    EXPECT_TRUE(peer.join());
}

TEST_F(EnvelopeSenderTest, ReplyLinesAreCutAndTheServersEndIsNoticed) {
    test::ScriptedPeer peer;
    peer.send("220 " + std::string(3000, 'x') + "\r\n250 next\r\n").close();
    peer.start();
    PeerSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1);
    // The 4 characters of the code and its blank plus kStatusSize - 5 others make kStatusSize - 1
    // in all. The line end was in the part cut off.
    EXPECT_EQ(sender.status, "220 " + std::string(MessageSender::kStatusSize - 5, 'x'));
    // The rest of the long line was no reply of its own.
    EXPECT_EQ(sender.readReply(), 1);
    EXPECT_EQ(sender.status, "250 next\r\n");
    EXPECT_EQ(sender.readReply(), -1);
    EXPECT_EQ(sender.status, "connection closed by the server");
    // The sender noticed the end while reading and closed its side without being told to.
    EXPECT_FALSE(sender.isConnected());
    EXPECT_TRUE(peer.join());
}

TEST_F(EnvelopeSenderTest, MessageGoesOutAndTheFinalReplyCounts) {
    test::ScriptedPeer peer;
    // Each message is read up to the line with the lone dot and then answered: the first is
    // accepted, the second refused. The same body gives 1 and then -1, so the final reply alone
    // decides the result.
    peer.send("220 ready\r\n").readUntilLine(".").send("250 ok\r\n");
    peer.readUntilLine(".").send("554 no\r\n");
    peer.start();
    PeerSender sender;
    ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1);
    const std::string body = "first\r\n.second\r\n";
    EXPECT_EQ(sender.sendWithStrings("me@example.org", "", "you@example.net", "Hi", body.data(),
                                     static_cast<int>(body.size()), "", "", "", ""),
              1);
    EXPECT_EQ(sender.status, "250 ok\r\n");
    EXPECT_EQ(sender.sendWithStrings("me@example.org", "", "you@example.net", "Hi", body.data(),
                                     static_cast<int>(body.size()), "", "", "", ""),
              -1);
    sender.close();
    EXPECT_TRUE(peer.join());
    const std::string received = peer.received();
    EXPECT_EQ(received.rfind("To: you@example.net\r\nFrom: me@example.org\r\nSubject: Hi\r\n", 0),
              0u);
    // The leading dot travels as =2E, so it needs no doubling. The To field right behind the end
    // line is the second message, sent over the same connection.
    EXPECT_TRUE(contains(received, "\r\n\r\nfirst\r\n=2Esecond\r\n\r\n\r\n.\r\nTo: "));
}

}  // namespace
}  // namespace vandra
