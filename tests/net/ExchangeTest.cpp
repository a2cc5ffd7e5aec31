/*
 * Runs Exchange and Command over a loopback connection to a scripted server, and checks the
 * last-line rules and the wait texts without one. A script is filled in first, then the peer
 * starts, the client connects and replies are read through the Exchange. The client hangs up
 * before the peer is joined, because many scripts end in readToEnd(), which lasts until the
 * connection closes. A failed read or send shows as -1, with its kind and words in failure().
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/Command.h"
#include "net/Connection.h"
#include "net/Exchange.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using namespace std::chrono_literals;
using Kind = Exchange::Failure::Kind;
using Rule = Exchange::Rule;

TEST(ExchangeTest, EachProtocolsLastLineRule) {
    struct Case {
        Rule rule;
        const char* line;
        bool last;
    };
    // Three digits and a dash continue a numbered reply: "250-PIPELINING" goes on, while "250 ok"
    // and a bare "250" end it. A tagged reply goes on while its lines begin with "*", a dot-ended
    // one until a line holds nothing but the dot.
    const Case cases[] = {
        {Rule::numbered, "250-PIPELINING\r\n", false},
        {Rule::numbered, "250 ok\r\n", true},
        {Rule::numbered, "250\r\n", true},
        {Rule::numbered, "550-\r\n", false},
        // Not three digits before the dash: no continuation.
        {Rule::numbered, "25-x\r\n", true},
        // No reply at all (another service on the port) ends it too.
        {Rule::numbered, "+OK POP3 ready\r\n", true},
        {Rule::numbered, "", true},
        {Rule::dotEnded, "1 120\r\n", false},
        {Rule::dotEnded, ".\r\n", true},
        {Rule::tagged, "* 3 EXISTS\r\n", false},
        {Rule::tagged, "*\r\n", false},
        {Rule::tagged, "7 OK done\r\n", true},
        {Rule::tagged, "+ go ahead\r\n", true},
        {Rule::oneLine, "250-more\r\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Exchange::isLastLine(c.rule, c.line), c.last) << c.line;
    }
}

TEST(ExchangeTest, CommandsMaskSecretsAndCarryNoUnsafeValueToTheWire) {
    Command login("AUTH LOGIN ");
    // The trace shows five stars for an eight-character secret, so not even the length can be read
    // from it.
    login.secret("c2VjcmV0", "the password");
    EXPECT_EQ(login.wire(), "AUTH LOGIN c2VjcmV0");
    EXPECT_EQ(login.trace(), "AUTH LOGIN *****");
    EXPECT_TRUE(login.unsafeValue().empty());

    ScriptedPeer peer;
    peer.expectLine("RSET").readToEnd();
    peer.start();
    Connection client;
    client.setTimeout(5);
    ASSERT_EQ(client.connect("127.0.0.1", std::to_string(peer.port())), 1);
    Exchange exchange(client);

    // The first value would smuggle in a second RCPT TO command. The NUL case passes the length 3,
    // since a string built from the plain literal would stop after "a".
    const std::string values[] = {"b@x>\r\nRCPT TO:<spy@x", "a\nb", std::string("a\0b", 3)};
    for (const std::string& value : values) {
        Command rcpt("RCPT TO:<");
        rcpt.value(value, "a recipient address").add(">");
        // The whole command is refused before a byte goes out; the peer's record at the end,
        // "RSET" alone, is the proof.
        EXPECT_EQ(exchange.send(rcpt), -1);
        EXPECT_EQ(exchange.failure().kind, Kind::unsafeValue);
        EXPECT_EQ(exchange.failure().reason,
                  "Refused: a recipient address holds a line break or NUL");
    }
    EXPECT_FALSE(exchange.accepts("x\r", "the folder name"));
    EXPECT_EQ(exchange.failure().reason, "Refused: the folder name holds a line break or NUL");
    EXPECT_GT(exchange.send(Command("RSET")), 0);
    client.close();
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "RSET\r\n");
}

// Starts the peer and connects a client to it, so the script must be complete before this is
// built. client stands before exchange because members are built in that order and exchange is
// given client.
struct Connected {
    explicit Connected(ScriptedPeer& peer) : exchange(client) {
        peer.start();
        client.setTimeout(5);
        client.connect("127.0.0.1", std::to_string(peer.port()));
    }
    Connection client;
    Exchange exchange;
};

TEST(ExchangeTest, ReadsAReplyUpToItsLastLineAndShowsEveryLine) {
    ScriptedPeer peer;
    peer.send("250-one\r\n250-two\r\n250 three\r\n+OK next\r\n").readToEnd();
    Connected c(peer);
    std::vector<std::string> seen;
    // The returned count is the length of the last line with its line end, not of the whole reply:
    // "250 three" has 9 characters, and CR LF makes 11. The callback is how the caller gets the
    // earlier lines.
    const int got = c.exchange.readReply(
        Rule::numbered, 1023, 5, {}, [&seen](std::string_view line) { seen.emplace_back(line); });
    EXPECT_EQ(got, 11);
    EXPECT_EQ(c.exchange.line(), "250 three\r\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"250-one\r\n", "250-two\r\n", "250 three\r\n"}));
    // The next reply starts after the last line, not inside it.
    EXPECT_EQ(c.exchange.readReply(Rule::oneLine, 1023, 5), 10);
    EXPECT_EQ(c.exchange.line(), "+OK next\r\n");
    c.client.close();
    EXPECT_TRUE(peer.join());
}

TEST(ExchangeTest, EveryEndOfAReplyThatIsNoReplyIsTheFailureValue) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        Rule rule;
        Exchange::Limits limits;
        int waits;
        Kind kind;
        const char* reason;
    };
    // A zero in the limits sets no bound: {3, 0} counts lines, {0, 12} counts bytes. The reply of
    // four lines fails although its fourth would have ended it. In the byte case the first line
    // takes 8 of the 12 bytes and the second would bring the sum to 16.
    const Case cases[] = {
        {"closed inside a multi-line reply",
         [](ScriptedPeer& p) { p.send("250-one\r\n").close(); },
         Rule::numbered,
         {},
         5,
         Kind::closed,
         "connection closed by the server"},
        {"closed before the tagged line",
         [](ScriptedPeer& p) { p.send("* 1 EXISTS\r\n").close(); },
         Rule::tagged,
         {},
         5,
         Kind::closed,
         "connection closed by the server"},
        {"silent",
         [](ScriptedPeer& p) { p.readToEnd(); },  // until the client gives up
         Rule::oneLine,
         {},
         1,
         Kind::timedOut,
         "no reply from the server within 1 seconds"},
        {"too many lines",
         [](ScriptedPeer& p) { p.send("250-a\r\n250-b\r\n250-c\r\n250 d\r\n").readToEnd(); },
         Rule::numbered,
         {3, 0},
         5,
         Kind::tooLong,
         "3 lines"},
        {"too many bytes",
         [](ScriptedPeer& p) { p.send("1 1000\r\n2 2000\r\n.\r\n").readToEnd(); },
         Rule::dotEnded,
         {0, 12},
         5,
         Kind::tooLong,
         "12 bytes"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer;
        c.script(peer);
        Connected run(peer);
        EXPECT_EQ(run.exchange.readReply(c.rule, 1023, c.waits, c.limits), -1) << c.name;
        EXPECT_EQ(run.exchange.failure().kind, c.kind) << c.name;
        EXPECT_EQ(run.exchange.failure().reason, c.reason) << c.name;
        // Handed on as one Result: the step, the words, never a success.
        const Result handed = run.exchange.result("the reply");
        EXPECT_TRUE(handed.failed()) << c.name;
        EXPECT_EQ(handed.text(), std::string("the reply: ") + c.reason) << c.name;
        EXPECT_EQ(handed.kind(), c.kind == Kind::timedOut ? Result::Kind::timedOut
                                 : c.kind == Kind::closed ? Result::Kind::closed
                                                          : Result::Kind::tooLong)
            << c.name;
        run.client.close();
        peer.join();
    }
}

// A wait given in milliseconds, and the test limit that cuts a wait given
// in seconds, each fail with the wait they really were.
TEST(ExchangeTest, SilenceWithinAWaitInMillisecondsIsATimeOutNamingIt) {
    struct Case {
        const char* limit;  // VANDRA_WAIT_LIMIT, or nullptr
        std::function<int(Exchange&)> read;
        const char* reason;
    };
    // The words name the wait in force: a limit of 120ms cuts the 5 seconds, while the limit "2"
    // is longer than 100 milliseconds and changes nothing.
    const Case cases[] = {
        {nullptr, [](Exchange& e) { return e.readLine(1023, 200ms); },
         "no reply from the server within 200 milliseconds"},
        {nullptr, [](Exchange& e) { return e.readReply(Rule::numbered, 1023, 150ms); },
         "no reply from the server within 150 milliseconds"},
        {"120ms", [](Exchange& e) { return e.readReply(Rule::numbered, 1023, 5); },
         "no reply from the server within 120 milliseconds"},
        {"2", [](Exchange& e) { return e.readLine(1023, 100ms); },
         "no reply from the server within 100 milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.limit != nullptr) ::setenv("VANDRA_WAIT_LIMIT", c.limit, 1);
        ScriptedPeer peer;
        peer.readToEnd();
        Connected run(peer);
        EXPECT_EQ(c.read(run.exchange), -1);
        EXPECT_EQ(run.exchange.failure().kind, Kind::timedOut);
        EXPECT_EQ(run.exchange.failure().reason, c.reason);
        ::unsetenv("VANDRA_WAIT_LIMIT");
        run.client.close();
        EXPECT_TRUE(peer.join());
    }
    EXPECT_EQ(Exchange::waitText(3000), "3 seconds");
    EXPECT_EQ(Exchange::waitText(1500), "1500 milliseconds");
}

TEST(ExchangeTest, ALongLineIsCutAndItsRestDropped) {
    ScriptedPeer peer;
    peer.send(std::string(40, 'x') + "\r\n250 next\r\n").readToEnd();
    Connected c(peer);
    // 10 of the 40 characters are kept; the other 30 and the line end must be thrown away, or the
    // next call would return them as a line.
    EXPECT_EQ(c.exchange.readLine(10, 5), 10);
    EXPECT_TRUE(c.exchange.lineCut());
    EXPECT_EQ(c.exchange.line(), std::string(10, 'x'));
    // "250 next" with CR LF is exactly 10 bytes: a line that just fits is whole and not marked as
    // cut.
    EXPECT_EQ(c.exchange.readLine(10, 5), 10);
    EXPECT_EQ(c.exchange.line(), "250 next\r\n");
    EXPECT_FALSE(c.exchange.lineCut());
    c.client.close();
    EXPECT_TRUE(peer.join());
}

TEST(ExchangeTest, ARefusedStartTlsClosesAndNamesTheServersLine) {
    ScriptedPeer peer;
    peer.expectLine("STARTTLS").send("454 not now\r\n").readToEnd();
    Connected c(peer);
    ASSERT_GT(c.exchange.send(Command("STARTTLS")), 0);
    ASSERT_GT(c.exchange.readReply(Rule::numbered, 1023, 5), 0);
    // The reply has to be read first, because the reason quotes the line last read, without its
    // line end. The refusal closes the connection, which also lets the peer's readToEnd() finish,
    // so the join needs no close() before it.
    EXPECT_EQ(c.exchange.startTls(-1, "127.0.0.1"), -1);
    EXPECT_FALSE(c.client.isConnected());
    EXPECT_EQ(c.exchange.failure().kind, Kind::tlsRefused);
    EXPECT_EQ(c.exchange.failure().reason, "the server does not start TLS: 454 not now");
    EXPECT_TRUE(peer.join());
}

}  // namespace
}  // namespace vandra
