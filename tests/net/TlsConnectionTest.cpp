/*
 * Drives Connection through TLS against a ScriptedPeer in the same process: handshakes at connect
 * time or after STARTTLS, certificate checks, time-outs, buffered output and the ways a stream can
 * end. A test queues the peer's steps, calls start(), connects to port(), and ends with join(),
 * whose result tells whether the script ran to its end. A script ending in readToEnd() runs until
 * the client is gone, so the connection has to be closed or dropped before join(). Results are
 * plain ints: 1 for success, -1 for a time-out, and negated errno values for other failures, with
 * the wording in lastTlsError().
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/Connection.h"
#include "net/ConnectionChecks.h"
#include "support/ScriptedPeer.h"
#include "support/TestCertificates.h"
#include "support/TestCaFixture.h"

namespace vandra {
namespace {

using test::lineOf;
using test::ScriptedPeer;

using test::TestCertificates;
using namespace std::chrono_literals;

// True only when send() takes the whole text; a short count or a negative error code fails the
// comparison. It does not mean the peer has the bytes, as they may still sit in the output buffer
// until a read or close() flushes them.
bool sendText(Connection& connection, const std::string& text) {
    return connection.send(text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(text.size());
}

// Repeats a to z, so letters(28) ends in "zab". There is no line end and no '<' in it, so it makes
// a single long line that cannot be mistaken for the "<n>" by which lineOf() reports a failure.
std::string letters(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

class TlsConnectionTest : public test::TestCaFixture<> {
protected:
    // Trust another CA for the rest of the test; the fixture puts the old trust back.
    static void trust(const std::string& caFile) { setenv("SSL_CERT_FILE", caFile.c_str(), 1); }
};

TEST_F(TlsConnectionTest, ImplicitTlsCarriesLinesBothWaysAndEndsWithCloseNotify) {
    const std::string longReply = letters(100 * 1024);
    const std::string longCommand = letters(150 * 1024);  // more than the output buffer
    // The certificate names both; each is checked as what it is.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
        peer.handshake()
            .send("220 hello\r\n")
            .expectLine("EHLO x")
            .send(longReply + "\r\n250 ok\r\n")
            .expectLine(longCommand)
            .send("221 bye\r\n")
            .readToEnd();
        peer.start();

        Connection connection;
        connection.setTimeout(5);
        connection.setImplicitTls(true);
        // With implicit TLS the handshake is part of connect(), so 1 means the certificate was
        // accepted too and TLS is already active.
        ASSERT_EQ(connection.connect(host, std::to_string(peer.port())), 1)
            << connection.lastTlsError().text();
        EXPECT_TRUE(connection.isTlsActive());
        EXPECT_TRUE(connection.lastTlsError().empty());

        ASSERT_EQ(connection.waitReadable(5, 0), 1);
        char peeked[4];
        // Peeking must not consume: three bytes are looked at, then one, and lineOf() below still
        // gets the greeting from its first '2'. No terminator is written, which is why the string
        // is built with an explicit length.
        ASSERT_EQ(connection.peek(peeked, 3), 3);
        EXPECT_EQ(std::string(peeked, 3), "220");
        char byte = 0;
        EXPECT_EQ(connection.peekByte(byte), 1);
        EXPECT_EQ(byte, '2');
        EXPECT_EQ(lineOf(connection), "220 hello\r\n");

        ASSERT_TRUE(sendText(connection, "EHLO x\r\n"));
        std::string joined;
        std::string piece;
        // The reply line is 102402 bytes with its CRLF, far more than the 1000 asked for, so it
        // arrives in pieces until one ends in a newline. A failure such as "<0>" has no newline
        // and would keep the loop going, hence the check that stops the test first.
        do {
            piece = lineOf(connection, 1000);
            ASSERT_NE(piece[0], '<') << piece;
            joined += piece;
        } while (piece.back() != '\n');
        // A plain comparison keeps a mismatch from printing two strings of 100 KB each.
        EXPECT_TRUE(joined == longReply + "\r\n");
        EXPECT_EQ(lineOf(connection), "250 ok\r\n");

        // One send of 153602 bytes has to be taken whole although it exceeds the output buffer, so
        // part of it must go out during the call.
        ASSERT_TRUE(sendText(connection, longCommand + "\r\n"));
        EXPECT_EQ(lineOf(connection), "221 bye\r\n");
        // The peer is in readToEnd() now and finishes only when this side closes; joining first
        // would leave it waiting. What it saw of the close_notify is asked after join(), when its
        // script is over.
        connection.close();
        EXPECT_FALSE(connection.isTlsActive());
        EXPECT_TRUE(peer.join());
        EXPECT_TRUE(peer.sawCloseNotify());
    }
}

TEST_F(TlsConnectionTest, StartTlsAfterAPlainGreeting) {
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    peer.send("220 plain\r\n")
        .expectLine("STARTTLS")
        .send("220 go ahead\r\n")
        .handshake()
        .expectLine("EHLO again")
        .send("250 secure\r\n")
        .close();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1);
    EXPECT_FALSE(connection.isTlsActive());
    EXPECT_EQ(lineOf(connection), "220 plain\r\n");
    ASSERT_TRUE(sendText(connection, "STARTTLS\r\n"));
    // The go-ahead has to be read before startTls(), which refuses to start while plaintext is
    // still buffered.
    EXPECT_EQ(lineOf(connection), "220 go ahead\r\n");
    ASSERT_EQ(connection.startTls("localhost"), 1) << connection.lastTlsError().text();
    EXPECT_TRUE(connection.isTlsActive());
    ASSERT_TRUE(sendText(connection, "EHLO again\r\n"));
    EXPECT_EQ(lineOf(connection), "250 secure\r\n");
    EXPECT_EQ(lineOf(connection), "<0>");  // close_notify: the end of the stream
    char buffer[8];
    // At the end of the stream peek() gives an error, not 0, because 0 is its answer for an open
    // connection that is merely quiet, as in RecordsWithoutDataDoNotCountAsInput.
    EXPECT_EQ(connection.peek(buffer, sizeof buffer), -ECONNRESET);
    EXPECT_TRUE(peer.join());
    // The peer's record joins what came in the clear with what came decrypted, in order and
    // without the handshake itself.
    EXPECT_EQ(peer.received(), "STARTTLS\r\nEHLO again\r\n");
}

TEST_F(TlsConnectionTest, BareCloseAfterTheLastLineIsTheEndOfTheStream) {
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    // Unlike close() in the STARTTLS test, this ends the connection without a close_notify. The
    // reader still gets the full line first and then the same "<0>".
    peer.handshake().send("last\n").closeBare();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    connection.setImplicitTls(true);
    ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1);
    EXPECT_EQ(lineOf(connection), "last\n");
    EXPECT_EQ(lineOf(connection), "<0>");
    test::expectEndOfStream(connection);
    EXPECT_TRUE(peer.join());
}

TEST_F(TlsConnectionTest, CertificatesThatDoNotFitAreRefused) {
    // Each row spoils one thing and leaves the rest valid: the first two present another host's
    // certificate under a trusted CA, the third a fitting certificate under an untrusted CA, the
    // fourth only raises the level. A host name and an address fail with different words because
    // they are checked against different entries.
    struct Case {
        const char* what;
        bool otherHost;
        bool trustOtherCa;
        const char* host;
        int level;
        const char* reason;
    };
    const Case cases[] = {
        {"name of another host", true, false, "localhost", 0, "hostname mismatch"},
        {"address not in the certificate", true, false, "127.0.0.1", 0, "IP address mismatch"},
        {"CA nobody trusts", false, true, "localhost", 0, "unable to get local issuer"},
        // P-256 is 128-bit strength; level 4 asks for 192.
        {"key too weak for the level", false, false, "localhost", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set in every round, since the environment keeps its value between rounds: after the
        // third row the usual CA must be back, or the fourth would fail for its trust and not for
        // its key.
        trust(c.trustOtherCa ? certs().otherCaFile() : certs().caFile());
        ScriptedPeer peer(
            c.otherHost ? certs().otherHostCertificate() : certs().serverCertificate(),
            c.otherHost ? certs().otherHostKey() : certs().serverKey());
        peer.handshake().send("220 must never be read\r\n");
        peer.start();

        Connection connection;
        connection.setTimeout(5);
        connection.setImplicitTls(true);
        connection.setSecurityLevel(c.level);
        // The different refusals share one code, so only the text of lastTlsError() tells them
        // apart.
        EXPECT_EQ(connection.connect(c.host, std::to_string(peer.port())), -EPROTO);
        EXPECT_FALSE(connection.isConnected());
        EXPECT_FALSE(connection.isTlsActive());
        const std::string error = connection.lastTlsError().str();
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(peer.join());  // its handshake failed
    }
}

TEST_F(TlsConnectionTest, SecurityLevelWithinTheKeyStrengthIsAccepted) {
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    peer.handshake().send("220 hi\r\n").readToEnd();
    peer.start();
    Connection connection;
    connection.setTimeout(5);
    connection.setImplicitTls(true);
    // Level 3 asks for 128 bits, just what the P-256 key has; together with the level 4 row above
    // this pins the limit from both sides.
    connection.setSecurityLevel(3);
    ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1)
        << connection.lastTlsError().text();
    EXPECT_EQ(lineOf(connection), "220 hi\r\n");
    connection.close();
    EXPECT_TRUE(peer.join());
}

TEST_F(TlsConnectionTest, PeerThatClosesDuringTheHandshake) {
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    peer.readHandshakeStart().close();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    connection.setImplicitTls(true);
    // A hang-up during the handshake is told apart from a refused certificate, which gives
    // -EPROTO. The peer's join() succeeds here because closing was the last step of its own
    // script.
    EXPECT_EQ(connection.connect("localhost", std::to_string(peer.port())), -ECONNRESET);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_NE(connection.lastTlsError().str().find("closed"), std::string::npos)
        << connection.lastTlsError().text();
    EXPECT_TRUE(peer.join());
}

TEST_F(TlsConnectionTest, SilentPeerDuringTheHandshakeTimesOut) {
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    peer.readHandshakeStart().readToEnd();  // says nothing until the client gives up
    peer.start();

    Connection connection;
    connection.setTimeoutMilliseconds(150);
    // Implicit TLS is left off, so this is a plain connect that succeeds at once and the 150 ms
    // run out inside startTls().
    ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1);
    EXPECT_EQ(connection.startTls("localhost"), -1);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_NE(connection.lastTlsError().str().find("timed out"), std::string::npos)
        << connection.lastTlsError().text();
    // There is no close() before this: the failed startTls() has already dropped the connection,
    // and that is what ends the peer's readToEnd().
    EXPECT_TRUE(peer.join());
}

TEST_F(TlsConnectionTest, RecordsWithoutDataDoNotCountAsInput) {
    // After the handshake the server sends session tickets: the socket is
    // readable, yet there is nothing to read.
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    // The peer holds "late" back until it has read "go", so any input reported before that would
    // be false.
    peer.handshake().expectLine("go").send("late\n").readToEnd();
    peer.start();

    Connection connection;
    connection.setTimeout(1);
    connection.setImplicitTls(true);
    ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1);
    EXPECT_EQ(connection.waitReadable(0, 300000), 0);
    connection.setTimeoutMilliseconds(150);  // the reads below wait out the silence
    EXPECT_EQ(lineOf(connection), "<-1>");  // the time-out, not a wait for the late line
    char byte = 0;
    // The same silence has two answers: peekByte() waits and reports the time-out as -1, while
    // peek() reports 0 bytes.
    EXPECT_EQ(connection.peekByte(byte), -1);
    char buffer[8];
    EXPECT_EQ(connection.peek(buffer, sizeof buffer), 0);
    ASSERT_TRUE(sendText(connection, "go\n"));
    // The short time-out served the silent part only; the real answer gets five seconds, so a slow
    // machine does not fail the test.
    connection.setTimeout(5);
    EXPECT_EQ(lineOf(connection), "late\n");
    connection.close();
    EXPECT_TRUE(peer.join());
}

TEST_F(TlsConnectionTest, EveryWayOfAwaitingInputFlushesFirst) {
    // Without a time-out nothing waits for readiness first, so each read must flush by itself.
    for (const int timeout : {5, -1}) {
        SCOPED_TRACE(timeout);
        ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
        peer.handshake();
        test::answerFourQuestions(peer);
        peer.start();

        Connection connection;
        connection.setTimeout(timeout);
        connection.setImplicitTls(true);
        ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1);
        // Three sends make up one question, for example "Q", "1" and CRLF: 1 + 1 + 2 = 4 bytes
        // pending. The count holds for one-digit numbers only. An ASSERT here leaves just the
        // lambda, not the test.
        auto ask = [&](int i) {
            ASSERT_TRUE(sendText(connection, "Q"));
            ASSERT_TRUE(sendText(connection, std::to_string(i)));
            ASSERT_TRUE(sendText(connection, "\r\n"));
            EXPECT_EQ(connection.pendingOutput(), 4);  // still coalesced under TLS
        };
        test::awaitEachWay(connection, ask);
        connection.close();
        EXPECT_TRUE(peer.join());
    }
}

TEST_F(TlsConnectionTest, ClientCertificateIsPresentedWhenSet) {
    for (const bool withCertificate : {true, false}) {
        SCOPED_TRACE(withCertificate);
        ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
        // The server asks for a certificate but does not insist: the handshake has to succeed in
        // both rounds, and only the name it saw differs.
        peer.requestClientCertificate(certs().caFile()).handshake().expectLine("hi").readToEnd();
        peer.start();

        Connection connection;
        connection.setTimeout(5);
        connection.setImplicitTls(true);
        if (withCertificate) connection.setClientCertificate(certs().clientFile());
        ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1)
            << connection.lastTlsError().text();
        ASSERT_TRUE(sendText(connection, "hi\r\n"));
        // Nothing is read after the send, so close() itself must flush the buffered "hi" before it
        // shuts down; otherwise the peer's expectLine() would fail.
        connection.close();
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(peer.clientName(), withCertificate ? TestCertificates::kClientName : "");
    }
}

// A key under a passphrase is refused rather than prompted for: no run may
// hang on a terminal question (the web mail has no terminal at all).
TEST_F(TlsConnectionTest, UnusableClientCertificateStopsBeforeTheHandshake) {
    const test::TempDir dir;
    const std::string notPem = dir.write("not.pem", "just text\n");
    for (const std::string& file : {dir.file("missing.pem"), notPem, certs().lockedClientFile()}) {
        SCOPED_TRACE(file);
        ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
        // Limits how long the peer waits for a handshake that is not coming, so that its step
        // fails soon.
        peer.stepTimeout(500ms).readHandshakeStart();
        peer.start();

        Connection connection;
        connection.setTimeout(5);
        connection.setImplicitTls(true);
        connection.setClientCertificate(file);
        EXPECT_EQ(connection.connect("localhost", std::to_string(peer.port())), -EINVAL);
        EXPECT_FALSE(connection.isConnected());
        // The message has to name the file, since -EINVAL alone is the same for a missing file,
        // one that is not PEM and a locked key.
        EXPECT_NE(connection.lastTlsError().str().find(file), std::string::npos)
            << connection.lastTlsError().text();
        EXPECT_FALSE(peer.join());  // no handshake ever came
    }
}

TEST_F(TlsConnectionTest, StartTlsRefusesMisuseAndPlaintextSentAfterTheGoAhead) {
    Connection unconnected;
    EXPECT_EQ(unconnected.startTls("localhost"), -ENOTCONN);

    // The extra line rode in the same segment as the go-ahead, before any
    // encryption: taken as coming from the server it would be an injection.
    ScriptedPeer injecting(certs().serverCertificate(), certs().serverKey());
    // Both lines go out in one send, so reading the go-ahead leaves the 14 bytes of "250 injected"
    // and its CRLF in the input buffer when startTls() is called.
    injecting.expectLine("STARTTLS").send("220 go ahead\r\n250 injected\r\n").readToEnd();
    injecting.start();
    Connection connection;
    connection.setTimeout(5);
    ASSERT_EQ(connection.connect("127.0.0.1", std::to_string(injecting.port())), 1);
    ASSERT_TRUE(sendText(connection, "STARTTLS\r\n"));
    EXPECT_EQ(lineOf(connection), "220 go ahead\r\n");
    EXPECT_EQ(connection.startTls("localhost"), -EPROTO) << connection.lastTlsError().text();
    EXPECT_FALSE(connection.isConnected());
    // The early bytes must be thrown away with the connection; the readLine() below may report an
    // end or an error, but must not deliver them.
    EXPECT_EQ(connection.buffered(), 0);
    char buffer[32];
    EXPECT_LE(connection.readLine(buffer, sizeof buffer), 0);
    EXPECT_TRUE(injecting.join());

    ScriptedPeer twice(certs().serverCertificate(), certs().serverKey());
    twice.handshake().readToEnd();
    twice.start();
    // The same Connection is used again after its failure. The setting outlives a close, so it is
    // switched off again before the third peer, which needs a plain connect.
    connection.setImplicitTls(true);
    ASSERT_EQ(connection.connect("localhost", std::to_string(twice.port())), 1);
    // A second startTls() is refused without harm to the running session, whereas the other
    // refusals on an open connection drop it.
    EXPECT_EQ(connection.startTls("localhost"), -EALREADY);
    EXPECT_TRUE(connection.isTlsActive());
    connection.close();
    EXPECT_TRUE(twice.join());

    ScriptedPeer unnamed(certs().serverCertificate(), certs().serverKey());
    unnamed.stepTimeout(500ms).readHandshakeStart();
    unnamed.start();
    connection.setImplicitTls(false);
    ASSERT_EQ(connection.connect("localhost", std::to_string(unnamed.port())), 1);
    EXPECT_EQ(connection.startTls(""), -EINVAL);  // nothing to check the certificate against
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(unnamed.join());
}

TEST_F(TlsConnectionTest, SendingToAPeerThatHasGoneIsAnErrorNotASignal) {
    ScriptedPeer peer(certs().serverCertificate(), certs().serverKey());
    peer.handshake().close();
    peer.start();

    Connection connection;
    connection.setTimeout(5);
    connection.setImplicitTls(true);
    ASSERT_EQ(connection.connect("localhost", std::to_string(peer.port())), 1);
    char buffer[16];
    // Reading the end first, and then joining the peer, makes sure the other side is gone before
    // anything is sent.
    ASSERT_EQ(connection.read(buffer, sizeof buffer), 0);  // its close_notify has arrived
    EXPECT_TRUE(peer.join());

    // The first send after the peer has gone can still succeed, as the system accepts the bytes
    // before the reset comes back, so sending is repeated until it is refused. An unhandled
    // SIGPIPE would end the whole test process here.
    test::sendUntilRefused(connection);
    EXPECT_FALSE(connection.lastTlsError().empty());
    connection.close();
}

}  // namespace
}  // namespace vandra
