// The IMAP APPEND conversation, played against a scripted server on loopback
// that records every byte the client sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "codec/MessageSource.h"
#include "proto/ImapAppender.h"
#include "proto/ImapQuote.h"
#include "proto/RecordingSender.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using namespace std::chrono_literals;

// An appender with the fixed clock of RecordingSender, so that what it
// stores can be compared with what the sender base composes; on request its
// one-second reply waits shrink to a few milliseconds.
class TestAppender : public ImapAppender {
public:
    int waitReadable(int seconds, int microseconds) override {
        // Two milliseconds, whatever wait was asked for, so a test of a silent server need not sit
        // through the real timeouts.
        if (fastWaits) return EnvelopeSender::waitReadable(0, 2000);
        return EnvelopeSender::waitReadable(seconds, microseconds);
    }
    // Sender, recipient and default subject have to match those in composed, or no stored literal
    // would equal its expected text.
    int store(const std::string& body, const std::string& subject = "Hi") {
        return sendWithStrings("Me <me@example.org>", "", "you@example.net", subject, body.data(),
                               static_cast<int>(body.size()), "", "", "", "")
            .status();
    }
    bool fastWaits = false;

protected:
    // Time, process clock and random numbers are the changing inputs of a composed message. They
    // have to follow those of RecordingSender, as the literals are compared byte for byte.
    std::time_t currentTime() const override { return test::kFixedTime; }
    long processClock() const override { return 7; }
    long nextRandom() override { return ++random_; }

private:
    long random_ = 0;
};

// What the sender base composes for the same message without a terminator.
std::string composed(const std::string& body, const std::string& attachment = "") {
    test::RecordingSender recorder;
    recorder.noDotTerminator = 1;
    if (!attachment.empty()) recorder.addAttachment(SharedString(attachment));
    // The result is dropped here; a message that could not be composed shows up as a difference in
    // the caller's comparison.
    static_cast<void>(recorder.sendWithStrings("Me <me@example.org>", "", "you@example.net", "Hi",
                                               body.data(), static_cast<int>(body.size()), "", "",
                                               "", ""));
    return recorder.wire;
}

std::string port(const ScriptedPeer& peer) {
    return std::to_string(peer.port());
}

// S: the greeting and the answer to "1 CAPABILITY".
ScriptedPeer& greet(ScriptedPeer& peer) {
    // Takes the client through tag 1, so the first command of each test carries tag 2. The peer is
    // returned so that the script can go on from there.
    return peer.send("* OK IMAP4rev1 ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("* CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN\r\n1 OK done\r\n");
}

// Reads "<tag> APPEND ... {size}", asks for the literal, takes exactly size
// bytes and the CR LF that must follow them, and answers with reply.
ScriptedPeer::Step takeAppend(const std::string& tag, std::string& command, std::string& literal,
                              const std::string& reply = "") {
    // The tag and the reply are copied, but command and literal are filled through references
    // while the peer runs. Both strings must live until join() returns and should be read only
    // after it.
    return [tag, &command, &literal, reply](ScriptedPeer::Session& s) {
        if (!s.readLine(command)) return false;
        // The last brace is taken, since a folder name before it might hold one as well.
        const std::size_t open = command.rfind('{');
        if (command.rfind(tag + " APPEND ", 0) != 0 || open == std::string::npos)
            return s.fail("not an APPEND: " + command);
        // The conversion stops at the closing brace: "{42}" gives 42.
        const std::size_t size = std::strtoul(command.c_str() + open + 1, nullptr, 10);
        std::string end;
        // Exactly the announced number of bytes is read as the literal. Had the client announced
        // too few, the two bytes behind them would be text instead of CR LF; had it announced too
        // many, the peer would wait for bytes that never come.
        if (!s.send("+ Ready for literal data\r\n") || !s.readBytes(size, literal) ||
            !s.readBytes(2, end))
            return false;
        if (end != "\r\n") return s.fail("the literal is not followed by CR LF: " + end);
        // An empty reply stands for success, with the tag of this command.
        return s.send(reply.empty() ? tag + " OK [APPENDUID 1 1] Append completed.\r\n" : reply);
    };
}

class ImapAppenderTest : public ::testing::Test {
protected:
    void SetUp() override { test::useZone("UTC0"); }
};

TEST_F(ImapAppenderTest, StoresTheWholeMessageAsOneLiteralWithTheSeenFlag) {
    test::TempDir dir;
    // One line of the file begins with a dot, so the attachment could show stuffing too.
    const std::string file = dir.write("notes.txt", "one\n.two\nthree\n");
    // Quoted-printable triples these bytes: the message is far larger than
    // any estimate made from the body length, and is still stored whole.
    const std::string bigBody(100000, '\xe9');
    const struct {
        const char* name;
        std::string body;
        std::string attachment;
    } cases[] = {
        {"dot lines", "first\r\n.dot line\r\n.\r\nlast\r\n", ""},
        {"attachment", "see the notes\r\n", file},
        {"larger than its estimate", bigBody, ""},
        // As "-msg:" gives a body with "\n" escapes.
        {"bare line feeds", "a\nb\n.c\n", ""},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        std::string command;
        std::string literal;
        greet(peer).expectLine("2 LOGIN \"alice\" \"secret\"").send("2 OK Logged in\r\n");
        // After the append the peer takes one more line, the goodbye, and answers it with
        // something that is no valid reply; closeSession has to cope with that.
        peer.custom(takeAppend("3", command, literal)).readLine().send("QUIT BAD no\r\n");
        peer.start();
        TestAppender appender;
        if (!c.attachment.empty()) {
            ASSERT_EQ(appender.addAttachment(c.attachment), 1);
        }
        ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1) << c.name;
        ASSERT_EQ(appender.login("alice", "secret"), 1) << c.name;
        EXPECT_EQ(appender.store(c.body), 1) << c.name;
        appender.closeSession();
        // Joined before command and literal are looked at, as the peer fills them while it runs.
        ASSERT_TRUE(peer.join()) << c.name;

        const std::string expected = composed(c.body, c.attachment);
        // The announced size is the exact length of the composed message. The client has to know
        // it before it sends the first byte of the literal.
        EXPECT_EQ(command,
                  "3 APPEND \"INBOX\" (\\Seen) {" + std::to_string(expected.size()) + "}\r\n")
            << c.name;
        EXPECT_EQ(literal, expected) << c.name;
        // No transparency dots and no end line in a literal.
        EXPECT_EQ(literal.find("\r\n.."), std::string::npos) << c.name;
        EXPECT_NE(literal.substr(literal.size() - 5), "\r\n.\r\n") << c.name;
        // Every line of the literal ends with CR LF.
        for (std::size_t at = literal.find('\n'); at != std::string::npos;
             at = literal.find('\n', at + 1))
            ASSERT_EQ(literal[at - 1], '\r') << c.name << " at " << at;
    }
}

TEST_F(ImapAppenderTest, FolderSelectionAndQuotedStrings) {
    // Quotes and backslashes get a backslash in front, bytes above ASCII pass unchanged, and an
    // empty value still needs its pair of quotes.
    const struct {
        const char* value;
        const char* quoted;
    } strings[] = {
        {"INBOX", "\"INBOX\""},
        {"", "\"\""},
        {"My \"Box\"", "\"My \\\"Box\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"Entw\xc3\xbcrfe", "\"Entw\xc3\xbcrfe\""},
    };
    for (const auto& s : strings) {
        std::string quoted;
        EXPECT_TRUE(ImapQuote::quote(s.value, quoted)) << s.value;
        EXPECT_EQ(quoted, s.quoted) << s.value;
    }

    ScriptedPeer peer;
    std::string first;
    std::string second;
    std::string literal;
    // The login is expected without the user's outer quotes, while the quote and the backslash
    // inside the password are escaped. Two appends follow, numbered 3 and 4: tags go on counting
    // over the whole connection.
    greet(peer)
        .expectLine("2 LOGIN \"alice\" \"pa\\\"ss\\\\\"")
        .send("2 OK Logged in\r\n")
        .custom(takeAppend("3", first, literal))
        .custom(takeAppend("4", second, literal))
        .readLine();
    peer.start();
    TestAppender appender;
    EXPECT_EQ(appender.folder, "INBOX");
    ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    // One pair of outer quotes is the user's own quoting and is taken off.
    ASSERT_EQ(appender.login("\"alice\"", "pa\"ss\\"), 1);
    EXPECT_EQ(appender.store("one\r\n"), 1);
    EXPECT_EQ(appender.setFolder("Work \"2\""), 1);
    // An empty name returns 0 and leaves the folder chosen before in place.
    EXPECT_EQ(appender.setFolder(""), 0);
    EXPECT_EQ(appender.folder, "Work \"2\"");
    EXPECT_EQ(appender.store("two\r\n"), 1);
    appender.closeSession();
    ASSERT_TRUE(peer.join());
    // The text is compared only up to the brace, since the size behind it depends on the message.
    EXPECT_EQ(first.substr(0, first.rfind('{')), "3 APPEND \"INBOX\" (\\Seen) ");
    EXPECT_EQ(second.substr(0, second.rfind('{')), "4 APPEND \"Work \\\"2\\\"\" (\\Seen) ");
}

TEST_F(ImapAppenderTest, ValuesWithLineBreaksOrNulAreNeverSent) {
    ScriptedPeer peer;
    // The peer expects a single line after the capabilities. Each value below must be refused
    // before anything is sent, so that line is the goodbye.
    greet(peer).readLine();
    peer.start();
    TestAppender appender;
    ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    // Sent as it stands, this name would end the LOGIN line and start a second command.
    EXPECT_EQ(appender.login("alice\r\n3 DELETE INBOX", "secret"), -1);
    EXPECT_EQ(appender.login("alice", "sec\nret"), -1);
    // The length is passed because the NUL inside would end a C string after 3 of the 7 bytes.
    EXPECT_EQ(appender.login("alice", SharedString("sec\0ret", 7)), -1);
    EXPECT_NE(appender.status.find("line break or NUL"), std::string::npos) << appender.status;
    // The name is refused when the append is about to be built, so the failure comes from store.
    appender.setFolder("Inbox\r\n4 LOGOUT");
    EXPECT_EQ(appender.store("body\r\n"), -1);
    EXPECT_NE(appender.status.find("folder name"), std::string::npos) << appender.status;
    appender.closeSession();
    ASSERT_TRUE(peer.join());
    // The goodbye has tag 2: the refused logins and the refused append did not even use up a
    // number.
    EXPECT_EQ(peer.received(), "1 CAPABILITY\r\n2 LOGOUT\r\n");
}

// A text that ends in a read error, as a broken disk would give it.
class BrokenSource : public MessageSource {
public:
    std::uint64_t size() const override { return 200000; }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override {
        // Reads that end within the first 100000 bytes succeed in full, so the failure comes in
        // the middle of the announced 200000.
        if (offset + length > 100000) {
            errno = EIO;
            return -1;
        }
        std::fill_n(data, length, 'x');
        return static_cast<long long>(length);
    }
};

TEST_F(ImapAppenderTest, AMessageThatCannotBeReadWholeIsNotStored) {
    ScriptedPeer peer;
    // The goodbye follows the capabilities directly. A literal is announced with its size, so the
    // text has to be read through before the command goes out, and a read error then leaves
    // nothing half stored.
    greet(peer).expectLine("2 LOGOUT");
    peer.start();
    TestAppender appender;
    ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    appender.raw = 1;
    const BrokenSource broken;
    // The text comes from the source, so store is called with an empty body.
    appender.setBodySource(&broken, broken.size());
    EXPECT_LT(appender.store(""), 0);
    EXPECT_EQ(appender.status, "could not read the message text: Input/output error");
    // The source is destroyed before the appender, which must not keep a pointer to it.
    appender.setBodySource(nullptr, 0);
    appender.closeSession();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "1 CAPABILITY\r\n2 LOGOUT\r\n");
}

TEST_F(ImapAppenderTest, AServerThatTakesNoMoreOfTheLiteralIsNamedInTheStatus) {
    ScriptedPeer peer;
    // A small receive buffer makes the client's writes stall soon after the peer stops reading.
    peer.receiveBuffer(64 << 10);
    // The peer asks for the literal and then reads nothing for 2 seconds, longer than the timeout
    // of 1 second set below, so the client must give up first.
    greet(peer).readLine().send("+ Ready for literal data\r\n").sleep(2s).closeUnread();
    peer.start();
    TestAppender appender;
    ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    appender.setTimeout(1);
    appender.raw = 1;
    // 32 MiB are far more than the connection can hold unread, so the write cannot finish.
    EXPECT_EQ(appender.store(std::string(32 << 20, 'x')), -1);
    EXPECT_EQ(appender.status, "the server took no data within 1 seconds");
    // Only waits for the peer to end; its verdict plays no part here.
    peer.join();
}

TEST_F(ImapAppenderTest, LoginReferralReconnectsToTheNamedHostAndLogsInAgain) {
    ScriptedPeer other;
    // The user name comes from the referral and the password from the first login. On the new
    // connection the tags begin at 1 again.
    greet(other).expectLine("2 LOGIN \"bob\" \"secret\"").send("2 OK Logged in\r\n");
    ScriptedPeer first;
    greet(first)
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 NO [REFERRAL IMAP://bob;AUTH=*@127.0.0.1/] Try the other server\r\n")
        .readLine()
        .close();
    // Both peers have to run before the login, as the change to the second server happens inside
    // that one call.
    first.start();
    other.start();
    TestAppender appender;
    // The referral names no port, so this value decides where the new connection goes.
    appender.referralService = port(other);
    ASSERT_EQ(appender.open("127.0.0.1", port(first)), 1);
    EXPECT_EQ(appender.login("alice", "secret"), 1);
    // The name from the referral has replaced the one given to login.
    EXPECT_EQ(appender.user, "bob");
    EXPECT_TRUE(appender.isConnected());
    ASSERT_TRUE(first.join());
    ASSERT_TRUE(other.join());
}

TEST_F(ImapAppenderTest, AReferralWithAPortReconnectsToThatPort) {
    // The port comes from the URL, not from referralService, and the host is
    // the address alone.
    ScriptedPeer other;
    greet(other).expectLine("2 LOGIN \"alice\" \"secret\"").send("2 OK Logged in\r\n");
    ScriptedPeer first;
    greet(first)
        .expectLine("2 LOGIN \"alice\" \"secret\"")
        .send("2 NO [REFERRAL IMAP://alice;AUTH=*@127.0.0.1:" + port(other) + "/] elsewhere\r\n")
        .readLine()
        .close();
    first.start();
    other.start();
    TestAppender appender;
    appender.referralService = "1";  // nothing listens there
    ASSERT_EQ(appender.open("127.0.0.1", port(first)), 1);
    EXPECT_EQ(appender.login("alice", "secret"), 1) << appender.status;
    // The port was split off and did not stay part of the host name.
    EXPECT_EQ(appender.host(), "127.0.0.1");
    EXPECT_EQ(appender.remotePort(), other.port());
    ASSERT_TRUE(first.join());
    ASSERT_TRUE(other.join());
}

TEST_F(ImapAppenderTest, ReferralsThatNeverEndAreFollowedOnlySoFar) {
    // Every login is referred back to the same server.
    ScriptedPeer peer;
    // One round for the first login and one for each referral that is followed: a limit of 3 would
    // make 4 conversations. Each round ends with a close, so the next one serves a new connection.
    for (int i = 0; i <= ImapAppender::kReferralLimit; ++i) {
        greet(peer)
            .expectLine("2 LOGIN \"alice\" \"secret\"")
            .send("2 NO [REFERRAL IMAP://alice@127.0.0.1/] elsewhere\r\n")
            .readLine()
            .close();
    }
    peer.start();
    TestAppender appender;
    appender.referralService = port(peer);
    ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    EXPECT_EQ(appender.login("alice", "secret"), -1);
    EXPECT_NE(appender.status.find("referrals"), std::string::npos) << appender.status;
    appender.closeSession();
    ASSERT_TRUE(peer.join());
    // Exactly the scripted number of connections was made: no referral was followed beyond the
    // limit, and none was given up early.
    EXPECT_EQ(peer.accepted(), ImapAppender::kReferralLimit + 1);
}

TEST_F(ImapAppenderTest, TheTaggedLineDecidesTheLoginResult) {
    // Longer than a reply line may be. The part cut off must not be taken for a line of its own
    // before the tagged answer comes.
    const std::string longLine = "* OK " + std::string(3000, 'x') + "\r\n";
    const struct {
        const char* name;
        std::string reply;  // empty: the server closes instead
        // Only a line with tag 2 can make the login succeed, and the word right after the tag
        // decides. The letters OK inside BROKEN do not count, nor does an OK with tag 3.
        int result;
    } cases[] = {
        {"ok after untagged lines", "* OK [ALERT] hello\r\n* CAPABILITY IMAP4rev1\r\n2 OK in\r\n",
         1},
        {"status word in lower case", "2 ok in\r\n", 1},
        {"no whose text holds the letters OK", "2 NO [UNAVAILABLE] BROKEN backend\r\n", -1},
        {"bad", "2 BAD syntax\r\n", -1},
        {"another tag", "3 OK in\r\n", -1},
        {"over-long untagged line", longLine + "2 OK in\r\n", 1},
        {"bye, then closed", "* BYE shutting down\r\n", -1},
        {"closed", "", -1},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        greet(peer).expectLine("2 LOGIN \"alice\" \"secret\"");
        if (!c.reply.empty()) peer.send(c.reply);
        // Some of the failing cases never send a line with tag 2; closing the connection ends the
        // client's wait there.
        if (c.result < 0) peer.close();
        peer.start();
        TestAppender appender;
        ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1) << c.name;
        EXPECT_EQ(appender.login("alice", "secret"), c.result) << c.name;
        // Every failure has to leave a reason, even when the server just went away.
        if (c.result < 0) {
            EXPECT_FALSE(appender.status.empty()) << c.name;
        }
        ASSERT_TRUE(peer.join()) << c.name;
    }
}

TEST_F(ImapAppenderTest, RefusedAppends) {
    // Refused before the literal: the message must not follow, or the server
    // would read its lines as commands.
    {
        ScriptedPeer peer;
        greet(peer)
            .readLine()
            .send("2 NO [TRYCREATE] Mailbox doesn't exist: BOOKS\r\n")
            .readLine()
            .close();
        peer.start();
        TestAppender appender;
        // The folder may be chosen before the connection exists; it is used only when the append
        // is sent.
        appender.setFolder("BOOKS");
        ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
        // The body looks like a command with the next tag. Were it sent after the refusal, a real
        // server would carry it out.
        EXPECT_EQ(appender.store("3 DELETE INBOX\r\n"), -1);
        EXPECT_NE(appender.status.find("TRYCREATE"), std::string::npos) << appender.status;
        appender.closeSession();
        ASSERT_TRUE(peer.join());
        // All that follows the size of the literal must be the goodbye, with the tag next after
        // that of the refused append.
        const std::string sent = peer.received();
        // The message never followed the refused command: the goodbye did.
        EXPECT_EQ(sent.substr(sent.find("}\r\n") + 3), "3 LOGOUT\r\n");
    }
    // Refused after it, and a server that goes away before answering.
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"quota", "2 NO [OVERQUOTA] Quota exceeded (BOOKS)\r\n"},
        {"closed", ""},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        std::string command;
        std::string literal;
        // The peer accepts the whole literal and only then refuses or leaves. The reply is copied
        // into the step, while command and literal are filled through references.
        greet(peer).custom([&command, &literal, reply = c.reply](ScriptedPeer::Session& s) {
            std::string end;
            if (!s.readLine(command) || !s.send("+ go\r\n")) return false;
            const std::size_t size =
                std::strtoul(command.c_str() + command.rfind('{') + 1, nullptr, 10);
            // The 2 extra bytes are the CR LF behind the literal. With an empty reply the step
            // ends here and the peer closes without an answer.
            return s.readBytes(size + 2, literal) && (reply.empty() || s.send(reply));
        });
        peer.close();
        peer.start();
        TestAppender appender;
        ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1) << c.name;
        // A message counts as stored only with the server's final OK; having sent all of it is not
        // enough.
        EXPECT_EQ(appender.store("body\r\n"), -1) << c.name;
        ASSERT_TRUE(peer.join()) << c.name;
    }
}

TEST_F(ImapAppenderTest, OpenFailures) {
    int closedPort = 0;
    {
        ScriptedPeer gone;
        // The peer has a port as soon as it is made. It is gone at the end of the block, so
        // nothing listens there any more.
        closedPort = gone.port();
    }
    TestAppender refused;
    // Below -1, because a failed connection gives a negative errno value, whereas a refusal in the
    // conversation gives -1.
    EXPECT_LT(refused.open("127.0.0.1", std::to_string(closedPort)).status(), -1);

    const struct {
        const char* name;
        std::string afterGreeting;
        int result;
    } cases[] = {
        {"capability refused", "1 BAD not now\r\n", -1},
        {"capability unanswered", "", -1},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.send("* OK ready\r\n").expectLine("1 CAPABILITY");
        if (c.afterGreeting.empty()) {
            // Silent until the appender, with its shortened waits, gives up.
            peer.readToEnd();
        } else {
            peer.send(c.afterGreeting);
        }
        peer.close();
        peer.start();
        TestAppender appender;
        // Only the silent server needs the short waits; the other case gets its answer and keeps
        // the normal ones.
        appender.fastWaits = c.afterGreeting.empty();
        EXPECT_EQ(appender.open("127.0.0.1", port(peer)), c.result) << c.name;
        appender.close();
        ASSERT_TRUE(peer.join()) << c.name;
    }
}

TEST_F(ImapAppenderTest, FirewallLinesBeforeTheGreetingAreSkipped) {
    ScriptedPeer peer;
    // Two lines of the proxy come before the server's greeting. Taking either for the greeting or
    // for the answer to the first command would spoil the order the peer expects.
    peer.expectLine("CONNECT imap.example.net")
        .send("200 proxy connected\r\nproxy: passing on\r\n")
        .send("* OK IMAP4rev1 ready\r\n")
        .expectLine("1 CAPABILITY")
        .send("1 OK done\r\n")
        .readLine();
    peer.start();
    TestAppender appender;
    appender.preamble = "CONNECT imap.example.net\r\n";
    EXPECT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    appender.closeSession();
    ASSERT_TRUE(peer.join());
}

TEST_F(ImapAppenderTest, TheTraceShowsCommandsWithThePasswordMasked) {
    ScriptedPeer peer;
    std::string command;
    std::string literal;
    // The peer insists on the real password, which proves that only the trace is masked and not
    // what is sent.
    greet(peer).expectLine("2 LOGIN \"alice\" \"s3cr3t\"").send("2 OK in\r\n");
    peer.custom(takeAppend("3", command, literal)).close();
    peer.start();
    TestAppender appender;
    appender.verbose = 1;
    ASSERT_EQ(appender.open("127.0.0.1", port(peer)), 1);
    // Started after open, so the trace holds just the login and the append.
    testing::internal::CaptureStdout();
    // The results are not needed, as the peer's script already checks both commands.
    static_cast<void>(appender.login("alice", "s3cr3t"));
    appender.store("body\r\n");
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
    // The mask has five stars for a password of six characters, so it does not give away the
    // length.
    EXPECT_NE(trace.find("2 LOGIN \"alice\" *****\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("3 APPEND \"INBOX\" (\\Seen) {"), std::string::npos) << trace;
}

}  // namespace
}  // namespace vandra
