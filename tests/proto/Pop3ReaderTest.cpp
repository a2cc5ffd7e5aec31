/*
 * Drives a Pop3Reader through whole sessions against a scripted server on loopback and checks its
 * results, the state it keeps and the bytes it sent. A test writes the server's script first,
 * starts the peer, then opens, logs in, fetches or deletes, closes and finally joins the peer.
 * Shared helpers hold the two halves of an ordinary login, so a test spells out just the part it
 * is about. Many tests ask whether client and server are still in step after something went wrong:
 * either the next command gets its own answer, or the connection must be closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "proto/Pop3Reader.h"
#include "support/Repeated.h"
#include "support/ScriptedPeer.h"

namespace vandra {
namespace {

using test::repeated;
using test::ScriptedPeer;
using namespace std::chrono_literals;

// The status is 1 for a +OK greeting, 0 for a line that is neither +OK nor -ERR, and -1 for a
// refusal or a failed read. The peer must have been started.
int openOn(Pop3Reader& reader, const ScriptedPeer& peer) {
    return reader.open("127.0.0.1", std::to_string(peer.port())).status();
}

// Opens and logs in as alice (the client's half of logInAndStat).
testing::AssertionResult openAndLogIn(Pop3Reader& reader, const ScriptedPeer& peer) {
    // An AssertionResult is returned because the ASSERT macros work only in functions returning
    // void. The caller wraps the call in ASSERT_TRUE, which ends the test and prints the message.
    if (openOn(reader, peer) != 1) return testing::AssertionFailure() << "open failed";
    const int login = reader.login("alice", "secret").status();
    if (login <= 0) return testing::AssertionFailure() << "login gave " << login;
    return testing::AssertionSuccess();
}

// Copies up to the terminating NUL. A server line still has its \r\n here, while texts of the
// reader's own may have none.
std::string replyText(const Pop3Reader& reader) {
    return std::string(reader.replyLine.data());
}

// After the greeting: USER alice and PASS secret, then STAT answered with stat.
ScriptedPeer& logInAndStat(ScriptedPeer& peer, const std::string& stat,
                           const std::string& passAnswer = "+OK\r\n") {
    // The greeting is left to the caller, since several tests vary it, and LIST is left out
    // because an empty mailbox never gets that far. The peer is returned so that the script can be
    // continued.
    return peer.expectLine("USER alice")
        .send("+OK\r\n")
        .expectLine("PASS secret")
        .send(passAnswer)
        .expectLine("STAT")
        .send(stat);
}

// The server side of a login to a mailbox of two messages (sizes 120 and 80).
ScriptedPeer& loginScript(ScriptedPeer& peer) {
    // The STAT total of 200 agrees with the listed sizes, 120 + 80.
    return logInAndStat(peer.send("+OK ready\r\n"), "+OK 2 200\r\n", "+OK logged in\r\n")
        .expectLine("LIST")
        .send("+OK 2 messages\r\n1 120\r\n2 80\r\n.\r\n");
}

TEST(Pop3ReaderTest, ReadsSizesFetchesDeletesAndQuitsWithExactCommands) {
    ScriptedPeer peer;
    logInAndStat(peer.send("+OK ready\r\n"), "+OK 2 320\r\n", "+OK logged in\r\n")
        .expectLine("LIST")
        // A line for a message beyond the count is no size of the table, but
        // it is part of the mailbox total.
        .send("+OK 2 messages\r\n1 120\r\n2 80\r\n3 120\r\n.\r\n")
        .expectLine("RETR 1")
        .send(
            "+OK 120 octets\r\nSubject: first\r\nFrom: a@example.org\r\n\r\nline one\r\n"
            "..dotted\r\n.\r\n")
        .expectLine("TOP 2 1")
        .send("+OK\r\nSubject: second\r\n\r\nfirst body line\r\n.\r\n")
        .expectLine("DELE 1")
        .send("+OK marked\r\n")
        .expectLine("QUIT")
        .send("+OK bye\r\n")
        .readToEnd();
    peer.start();

    Pop3Reader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    // The count comes from STAT and stays 2 although LIST has three lines.
    EXPECT_EQ(reader.messageCount(), 2);
    // The sum over the listing, 120 + 80 + 120, including the line for message 3.
    EXPECT_EQ(reader.totalSize, 320);
    // Message numbers start at 1, so 0 and 3 lie outside the table and give 0 instead of failing.
    const std::vector<long long> sizes{reader.messageSize(0), reader.messageSize(1),
                                       reader.messageSize(2), reader.messageSize(3)};
    EXPECT_EQ(sizes, (std::vector<long long>{0, 120, 80, 0}));

    ASSERT_EQ(reader.fetchMessage(1), 1);
    EXPECT_EQ(reader.subject, "first");
    EXPECT_EQ(reader.from, "a@example.org");
    // The server doubles a dot at the start of a line so that it cannot be taken for the end mark;
    // the reader removes it again. Line endings become a plain \n.
    EXPECT_EQ(reader.body, "line one\n.dotted\n");
    EXPECT_EQ(reader.currentMessage, 1);
    EXPECT_EQ(reader.exactSize, 1);

    // In this mode the reader asks with TOP and one body line instead of RETR, so the whole
    // message need not be transferred.
    reader.parseMode = MailboxReader::kParseHeaderOnly;
    ASSERT_EQ(reader.fetchMessage(2), 1);
    EXPECT_EQ(reader.subject, "second");
    EXPECT_EQ(reader.currentMessage, 2);
    reader.parseMode = MailboxReader::kParseNormal;

    EXPECT_EQ(reader.deleteMessage(1), 1);
    // Closing also clears the mailbox, so the count checked below is 0 and not the 2 of the ended
    // session.
    static_cast<void>(reader.closeSession());
    EXPECT_FALSE(reader.isConnected());
    EXPECT_EQ(reader.messageCount(), 0);
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(
        peer.received(),
        "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nTOP 2 1\r\nDELE 1\r\nQUIT\r\n");
}

// A mailbox without messages is a successful login. The script has no LIST, so sending one would
// not match the QUIT expected next.
TEST(Pop3ReaderTest, EmptyMailboxEndsLoginAfterStat) {
    ScriptedPeer peer;
    peer.send("+OK ready\r\n")
        .expectLine("USER bob")
        .send("+OK\r\n")
        .expectLine("PASS pw")
        .send("+OK\r\n")
        .expectLine("STAT")
        .send("+OK 0 0\r\n")
        .expectLine("QUIT")
        .send("+OK\r\n");
    peer.start();

    Pop3Reader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    EXPECT_EQ(reader.login("bob", "pw"), 1);
    EXPECT_EQ(reader.messageCount(), 0);
    EXPECT_EQ(reader.fetchMessage(1), -1);  // nothing is sent for a number out of range
    static_cast<void>(reader.closeSession());
    EXPECT_TRUE(peer.join());
}

TEST(Pop3ReaderTest, FirewallTextGoesFirstAndItsBannerLinesAreSkipped) {
    ScriptedPeer peer;
    // The server stays silent until the firewall text arrives, so the client has to send it before
    // it waits for a greeting.
    peer.expectLine("connect pop.example.org")
        .send("Proxy 1.0 here\r\nConnecting...\r\n+OK real server\r\n")
        .readToEnd();
    peer.start();

    Pop3Reader reader;
    // Must be set before open, which sends the text and decides how banner lines are treated.
    reader.firewall = "connect pop.example.org";
    EXPECT_EQ(openOn(reader, peer), 1);
    EXPECT_EQ(replyText(reader), "+OK real server\r\n");
    reader.close();
    EXPECT_TRUE(peer.join());

    // Without a firewall text a banner line is the greeting, and it is neutral.
    ScriptedPeer plain;
    plain.send("Proxy 1.0 here\r\n+OK real server\r\n").readToEnd();
    plain.start();
    Pop3Reader direct;
    EXPECT_EQ(openOn(direct, plain), 0);
    direct.close();
    EXPECT_TRUE(plain.join());
}

TEST(Pop3ReaderTest, NegativeRepliesEndEachStepAndSendNothingMore) {
    struct Case {
        const char* name;
        std::vector<std::string> script;  // server lines answering each expected command
        std::string sent;
    };
    const std::vector<Case> cases{
        {"USER refused", {"-ERR no such user"}, "USER alice\r\n"},
        {"PASS refused", {"+OK", "-ERR [AUTH] wrong password"}, "USER alice\r\nPASS secret\r\n"},
        {"STAT refused", {"+OK", "+OK", "-ERR locked"}, "USER alice\r\nPASS secret\r\nSTAT\r\n"},
        {"LIST refused",
         {"+OK", "+OK", "+OK 1 10", "-ERR busy"},
         "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\n"},
        {"neutral reply", {"what?"}, "USER alice\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.send("+OK ready\r\n");
        // Answer i of a row belongs to command i of this list. A row therefore stops at the
        // command whose answer ends the login.
        const char* commands[] = {"USER alice", "PASS secret", "STAT", "LIST"};
        for (std::size_t i = 0; i < c.script.size(); ++i) {
            peer.expectLine(commands[i]).send(c.script[i] + "\r\n");
        }
        peer.readToEnd();
        peer.start();

        Pop3Reader reader;
        ASSERT_EQ(openOn(reader, peer), 1);
        // A last answer starting with "-" is a refusal, -1; "what?" is neither yes nor no and
        // gives 0.
        const int expected = c.script.back()[0] == '-' ? -1 : 0;
        EXPECT_EQ(reader.login("alice", "secret"), expected);
        // Past the login proper the reply names the step that failed.
        const std::size_t step = c.script.size() - 1;
        // USER and PASS are steps 0 and 1 and leave the server's line as it came. For STAT, step
        // 2, the reply becomes "STAT was not accepted: -ERR locked", without the line ending.
        const std::string words =
            step < 2 ? c.script.back() + "\r\n"
                     : std::string(commands[step]) + " was not accepted: " + c.script.back();
        EXPECT_EQ(replyText(reader), words);
        reader.close();
        ASSERT_TRUE(peer.join());
        // Compares the complete input, so a command sent after the refusal would show up here.
        EXPECT_EQ(peer.received(), c.sent);
    }
}

// A refused greeting fails the open. A refused RETR or DELE fails only that call: RETR 2 gets a
// one-line answer with no message behind it, and DELE 2 must then read its own reply.
TEST(Pop3ReaderTest, NegativeGreetingAndRefusedFetchAndDelete) {
    ScriptedPeer refusing;
    refusing.send("-ERR too many connections\r\n").readToEnd();
    refusing.start();
    Pop3Reader first;
    EXPECT_EQ(openOn(first, refusing), -1);
    first.close();
    EXPECT_TRUE(refusing.join());

    ScriptedPeer peer;
    loginScript(peer)
        .expectLine("RETR 2")
        .send("-ERR no such message\r\n")
        .expectLine("DELE 2")
        .send("-ERR no such message\r\n")
        .readToEnd();
    peer.start();
    Pop3Reader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    EXPECT_EQ(reader.fetchMessage(2), -1);
    EXPECT_EQ(reader.deleteMessage(2), -1);
    reader.close();
    EXPECT_TRUE(peer.join());
}

TEST(Pop3ReaderTest, CloseInsideAMultiLineReplyFails) {
    // Inside the listing.
    ScriptedPeer listing;
    logInAndStat(listing.send("+OK\r\n"), "+OK 2 200\r\n")
        .expectLine("LIST")
        .send("+OK\r\n1 120\r\n")
        .close();
    listing.start();
    Pop3Reader reader;
    ASSERT_EQ(openOn(reader, listing), 1);
    // Any status below 1 will do, as the point is that half a listing is no login.
    EXPECT_LT(reader.login("alice", "secret").status(), 1);
    EXPECT_FALSE(reader.isConnected());
    EXPECT_TRUE(listing.join());

    // Inside a message: what arrived is not the whole message.
    ScriptedPeer message;
    loginScript(message)
        .expectLine("RETR 1")
        .send("+OK\r\nSubject: cut\r\n\r\nfirst half\r\n")
        .close();
    message.start();
    Pop3Reader second;
    ASSERT_EQ(openOn(second, message), 1);
    ASSERT_GT(second.login("alice", "secret").status(), 0);
    // The headers and part of the body did arrive, but without the "." line the fetch must not
    // report success. The connection is gone, so the delete below has to fail too.
    EXPECT_EQ(second.fetchMessage(1), -1);
    EXPECT_FALSE(second.isConnected());
    EXPECT_EQ(second.deleteMessage(1), -1);
    EXPECT_TRUE(message.join());

    // A folded header line that reads "." once its fold is taken off is no end.
    ScriptedPeer folded;
    loginScript(folded)
        .expectLine("RETR 1")
        .send("+OK\r\nSubject: cut\r\n .\r\n\r\nfirst half\r\n")
        .close();
    folded.start();
    Pop3Reader third;
    ASSERT_EQ(openOn(third, folded), 1);
    ASSERT_GT(third.login("alice", "secret").status(), 0);
    // The " ." line continues the subject. If the end mark were looked for after unfolding, the
    // fetch would stop there and return 1, so the test for it has to use the line as received.
    EXPECT_EQ(third.fetchMessage(1), -1);
    EXPECT_TRUE(folded.join());
}

TEST(Pop3ReaderTest, OverLongLinesAreCutWithoutLosingStep) {
    ScriptedPeer peer;
    // The line is 2006 bytes long. What does not fit the reply buffer has to be read away up to
    // its line ending, or it would be taken for the answer to USER.
    const std::string longGreeting = "+OK " + std::string(2000, 'x') + "\r\n";
    // The LIST line carries "9 999" behind 3000 blanks. Read as a line of its own, that tail would
    // add 999 and make the total 1049 instead of 50.
    logInAndStat(peer.send(longGreeting), "+OK 1 50\r\n")
        .expectLine("LIST")
        .send("+OK\r\n1 50 " + std::string(3000, ' ') + "9 999\r\n.\r\n")
        .readToEnd();
    peer.start();

    Pop3Reader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    EXPECT_EQ(replyText(reader), longGreeting.substr(0, Pop3Reader::kReplyLimit));
    ASSERT_GT(reader.login("alice", "secret").status(), 0);
    EXPECT_EQ(reader.messageSize(1), 50);
    EXPECT_EQ(reader.totalSize, 50);  // the cut-off rest was no listing line of its own
    reader.close();
    EXPECT_TRUE(peer.join());

    // A greeting that never ends cannot be stepped over: the reader gives up
    // on the connection and keeps the line's start for the report.
    ScriptedPeer endless;
    // No line ending is ever sent, and the length goes 4096 bytes past the point where skipping
    // stops.
    endless.send("+OK " + std::string(Connection::kLineSkipLimit + 4096, 'y')).readToEnd();
    endless.start();
    Pop3Reader second;
    EXPECT_EQ(openOn(second, endless), -1);
    EXPECT_FALSE(second.isConnected());
    // "+OK " takes four of the kReplyLimit characters, which leaves kReplyLimit - 4 for the
    // filler.
    EXPECT_EQ(replyText(second), "+OK " + std::string(Pop3Reader::kReplyLimit - 4, 'y'));
    EXPECT_TRUE(endless.join());
}

// The message is listed with 1 byte but brings 20000 in its body. The fetch fails, yet the end of
// the answer is still found, so the delete gets its own reply and the connection can stay open.
TEST(Pop3ReaderTest, MessageFarLargerThanItsListedSizeFailsButKeepsTheSession) {
    ScriptedPeer peer;
    logInAndStat(peer.send("+OK\r\n"), "+OK 1 1\r\n")
        .expectLine("LIST")
        .send("+OK\r\n1 1\r\n.\r\n")
        .expectLine("RETR 1")
        // Past what the parser is given: the rest is read to the "." line.
        .send("+OK\r\nSubject: big\r\n\r\n" + std::string(20000, 'b') + "\r\n.\r\n")
        .expectLine("DELE 1")
        .send("+OK\r\n")
        .readToEnd();
    peer.start();
    Pop3Reader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    EXPECT_EQ(reader.fetchMessage(1), -1);
    EXPECT_EQ(reader.deleteMessage(1), 1);
    reader.close();
    EXPECT_TRUE(peer.join());
}

// Sizes past 2^31 and 2^32 are kept whole: a size cut to 32 bits (or wrapped
// into an int) would make the three-times rule fail the small message below,
// and a message that ends early fails whatever its size.
TEST(Pop3ReaderTest, ListedSizesBeyondThirtyTwoBitsAreKeptWhole) {
    // 4294967396 is 2^32 + 100, so a cut to 32 bits would leave 100. 3221225472 is 3 * 2^30 and
    // would turn negative in a signed 32-bit int. Their sum is the 7516192868 expected as the
    // total.
    const std::string message = "Subject: small\r\n\r\n" + std::string(1000, 's') + "\r\n";
    ScriptedPeer peer;
    logInAndStat(peer.send("+OK\r\n"), "+OK 2 7516192868\r\n")
        .expectLine("LIST")
        .send("+OK\r\n1 4294967396\r\n2 3221225472\r\n.\r\n")
        .expectLine("RETR 1")
        .send("+OK\r\n" + message + ".\r\n")
        .expectLine("RETR 2")
        // The announced 3 GiB never come: the server closes after a start.
        .send("+OK\r\nSubject: huge\r\n\r\n" + std::string(5000, 'h'))
        .close();
    peer.start();

    Pop3Reader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    EXPECT_EQ(reader.messageSize(1), 4294967396LL);
    EXPECT_EQ(reader.messageSize(2), 3221225472LL);
    EXPECT_EQ(reader.totalSize, 7516192868LL);
    ASSERT_EQ(reader.fetchMessage(1), 1);
    EXPECT_EQ(reader.subject, "small");
    EXPECT_EQ(reader.fetchMessage(2), -1);
    EXPECT_FALSE(reader.isConnected());
    EXPECT_TRUE(peer.join());
}

// A size beyond what is read (and one beyond the 64-bit range) fails the
// message before RETR, with the size named, and the session goes on.
TEST(Pop3ReaderTest, ListedSizeBeyondTheLimitFailsBeforeRetr) {
    // The limit is 2^40 = 1099511627776 and the first size is one byte above it. The second does
    // not fit 64 bits and is held at LLONG_MAX, the 9223372036854775807 that its error text names.
    ScriptedPeer peer;
    logInAndStat(peer.send("+OK\r\n"), "+OK 2 1\r\n")
        .expectLine("LIST")
        .send("+OK\r\n1 1099511627777\r\n2 99999999999999999999999\r\n.\r\n")
        .expectLine("QUIT")
        .send("+OK\r\n")
        .readToEnd();
    peer.start();

    Pop3Reader reader;
    ASSERT_TRUE(openAndLogIn(reader, peer));
    // The total comes from the listing and not from the 1 that STAT gives. Adding 2^40 + 1 to
    // LLONG_MAX would overflow, so the sum stays at the maximum.
    EXPECT_EQ(reader.totalSize, LLONG_MAX);  // no sum wraps
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.fetchMessage(1), -1);
    EXPECT_EQ(reader.fetchMessage(2), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors,
              "Not read: the server gives the message's size as 1099511627777 bytes, beyond the "
              "limit of 1099511627776 bytes\n"
              "Not read: the server gives the message's size as 9223372036854775807 bytes, "
              "beyond the limit of 1099511627776 bytes\n");
    // No RETR went out, so no answer is pending and QUIT gets its own +OK.
    EXPECT_EQ(reader.closeSession(), 1);
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nQUIT\r\n");
}

TEST(Pop3ReaderTest, AnswersThatNeverEndStopAtTheirLimits) {
    struct Case {
        const char* name;
        std::string listing;  // after "+OK" to LIST
        std::string message;  // after "+OK" to RETR 1 (when the listing ends)
        const char* error;
    };
    // Ten lines more than the extra ones allowed, which is enough to pass the limit for a mailbox
    // of two messages.
    const long long lines = Pop3Reader::kMaxExtraLines + 10;
    // The body line is 19 bytes with its ending, so 3600000 of them make 68400000 bytes, just
    // beyond the 67117420 of the error text.
    const Case cases[] = {
        {"endless LIST", repeated("1 120\r\n", lines), "",
         "Stopped reading: the server's LIST answer exceeds 10002 lines"},
        // 120 bytes listed: the parser gets three times that and a line, and
        // the rest is dropped up to the answer limit, where it used to be
        // read without end.
        {"endless RETR", "1 120\r\n2 80\r\n.\r\n",
         "Subject: x\r\n\r\n" + repeated("endless body line\r\n", 3600000),
         "Stopped reading: the server's message exceeds 67117420 bytes (three times its listed "
         "size and more)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        logInAndStat(peer.send("+OK ready\r\n"), "+OK 2 200\r\n", "+OK logged in\r\n")
            .expectLine("LIST")
            .send("+OK\r\n" + c.listing);
        // A row without a message never gets past LIST, so its script expects no RETR.
        if (!c.message.empty()) peer.expectLine("RETR 1").send("+OK\r\n" + c.message);
        peer.readToEnd();
        peer.start();

        Pop3Reader reader;
        ASSERT_EQ(openOn(reader, peer), 1);
        testing::internal::CaptureStderr();
        // The endless listing is read during login, so there the login itself fails; the other row
        // logs in normally and fails in the fetch.
        if (c.message.empty()) {
            EXPECT_EQ(reader.login("alice", "secret"), -1);
        } else {
            ASSERT_GT(reader.login("alice", "secret").status(), 0);
            EXPECT_EQ(reader.fetchMessage(1), -1);
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, std::string(c.error) + "; the connection is closed\n");
        // The end of the answer was never reached, so a further command would read leftover lines
        // as its reply. Closing is the only way out.
        EXPECT_FALSE(reader.isConnected());
        // The peer may still be sending what was never read.
        peer.join();
    }
}

TEST(Pop3ReaderTest, ServerStallingInsideAMessageFailsAfterOneWait) {
    ScriptedPeer peer;
    loginScript(peer)
        .expectLine("RETR 1")
        .send("+OK\r\nSubject: stalled\r\n\r\nfirst line\r\n")
        .readToEnd();  // silent until the client gives up
    peer.start();

    Pop3Reader reader;
    // One wait per reply and a timeout of one second keep the test short and make the number of
    // waits measurable.
    reader.replyWaits = 1;
    reader.setTimeout(1);
    ASSERT_TRUE(openAndLogIn(reader, peer));
    // The clock starts after the login, so just the stalled fetch is timed. A second wait would
    // bring it to two seconds, over the 1800 ms allowed.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.fetchMessage(1), -1);
    // One wait of a second, not a second one for the rest of the message.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1800ms);
    EXPECT_FALSE(reader.isConnected());
    EXPECT_TRUE(peer.join());
}

TEST(Pop3ReaderTest, PasswordNeverReachesTheTrace) {
    ScriptedPeer peer;
    loginScript(peer).expectLine("QUIT").send("+OK bye\r\n");
    peer.start();

    Pop3Reader reader;
    reader.verbose = 1;
    // Capturing starts before open because the greeting is part of the expected trace.
    testing::internal::CaptureStdout();
    ASSERT_EQ(openOn(reader, peer), 1);
    // The status is kept and checked after the capture has ended, so that closeSession still runs
    // and its QUIT is traced whatever the login gave.
    const int login = reader.login("alice", "secret").status();
    static_cast<void>(reader.closeSession());
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_GT(login, 0);
    EXPECT_TRUE(peer.join());
    // The five stars stand for a password of six letters, so the trace does not give its length
    // away either. Lines are shown with \n alone, without the \r of the wire.
    EXPECT_EQ(trace,
              "+OK ready\nUSER alice\n+OK\nPASS *****\n+OK logged in\nSTAT\n+OK 2 200\nLIST\n"
              "+OK 2 messages\n1 120\n2 80\n.\nQUIT\n+OK bye\n");
    EXPECT_EQ(trace.find("secret"), std::string::npos);
}

TEST(Pop3ReaderTest, LineBreaksInCredentialsAreRefusedBeforeSending) {
    ScriptedPeer peer;
    peer.send("+OK ready\r\n").readToEnd();
    peer.start();

    Pop3Reader reader;
    ASSERT_EQ(openOn(reader, peer), 1);
    // Sent as it is, this password would end the PASS line and add a DELE command. USER is held
    // back as well, so both values must be checked before the first command.
    EXPECT_EQ(reader.login("alice", "x\r\nDELE 1"), -1);
    // The length of 5 is passed because a plain C string would stop at the NUL and be the harmless
    // "al".
    EXPECT_EQ(reader.login(SharedString("al\0ce", 5), "x"), -1);
    EXPECT_NE(replyText(reader).find("Refused"), std::string::npos);
    reader.close();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "");
}

// An id counts only if it is well formed and belongs to one message alone; in doubt the message
// has none, as a wrong id would name the wrong message.
TEST(Pop3ReaderTest, UniqueIdsNameOnlyTheMessageTheyBelongTo) {
    // The ids of messages 1 and 2 (of two) that each UIDL answer leaves.
    struct Case {
        const char* name;
        std::string listing;  // after "+OK" to UIDL, up to its "." line
        std::string first;
        std::string second;
    };
    const std::string longest(Pop3Reader::kMaxUniqueIdLength, 'x');
    // In the row of foreign numbers, 4294967297 is 2^32 + 1 and would become message 1 if cut to
    // 32 bits. In the row of a number listed twice, message 1 stays without an id although its
    // last line repeats the first.
    const Case cases[] = {
        {"plain", "1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\n",
         "whqtswO00WBw418f9t5JxYwZ", "QhdPYR:00WBw1Ph7x7"},
        {"every printable character, the longest id, blanks around it",
         "1 !\"#&'<>~\r\n2  \t" + longest + " \r\n", "!\"#&'<>~", longest},
        {"one message has none", "2 b\r\n", "", "b"},
        {"numbers that are no message of the mailbox",
         "0 zero\r\n3 three\r\n-1 minus\r\n4294967297 wrapped\r\n99999999999999 big\r\n2 b\r\n", "",
         "b"},
        {"lines that are no pair", "1\r\n1 \r\nfirst 1\r\n+OK 1 a\r\n2 b\r\n", "", "b"},
        {"an id too long, or with a blank, a control or an 8-bit byte",
         "1 " + longest + "y\r\n2 b\x01\r\n2 b c\r\n2 caf\xc3\xa9\r\n", "", ""},
        {"a line cut at the reply limit", "1 " + std::string(600, 'a') + "\r\n2 b\r\n", "", "b"},
        {"a number listed twice", "1 a\r\n2 b\r\n1 c\r\n1 a\r\n", "", "b"},
        {"an id listed for both messages", "1 same\r\n2 same\r\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        loginScript(peer)
            .expectLine("UIDL")
            .send("+OK\r\n" + c.listing + ".\r\n")
            .expectLine("QUIT")
            .send("+OK\r\n");
        peer.start();
        Pop3Reader reader;
        ASSERT_TRUE(openAndLogIn(reader, peer));
        // Lines that are skipped do not make the call fail: the answer was read to its "." line,
        // and that gives 1.
        ASSERT_EQ(reader.readUniqueIds(), 1);
        EXPECT_EQ(reader.uniqueId(1), c.first);
        EXPECT_EQ(reader.uniqueId(2), c.second);
        EXPECT_EQ(reader.uniqueId(3), "");
        // The lookup is tried in the other direction only where the row leaves an id.
        if (!c.first.empty()) {
            EXPECT_EQ(reader.numberOfUniqueId(c.first), 1);
        }
        if (!c.second.empty()) {
            EXPECT_EQ(reader.numberOfUniqueId(c.second), 2);
        }
        // An id dropped because two messages share it must not be found either, not even for the
        // first of them.
        EXPECT_EQ(reader.numberOfUniqueId("same"), 0);
        // A message without an id reads as "", but looking up "" must not find it.
        EXPECT_EQ(reader.numberOfUniqueId(""), 0);
        // The session is still in step.
        EXPECT_EQ(reader.closeSession(), 1);
        ASSERT_TRUE(peer.join());
    }
}

TEST(Pop3ReaderTest, UidlRefusedOrBrokenOff) {
    // A server without UIDL: no ids, and the session goes on.
    ScriptedPeer refusing;
    loginScript(refusing)
        .expectLine("UIDL")
        .send("-ERR Unknown command\r\n")
        .expectLine("DELE 1")
        .send("+OK\r\n")
        .expectLine("QUIT")
        .send("+OK\r\n");
    refusing.start();
    Pop3Reader reader;
    ASSERT_EQ(openOn(reader, refusing), 1);
    ASSERT_GT(reader.login("alice", "secret").status(), 0);
    // -ERR is a complete one-line answer. The call fails, but nothing is left to read, so the
    // connection stays usable and DELE is answered normally.
    EXPECT_EQ(reader.readUniqueIds(), -1);
    EXPECT_TRUE(reader.isConnected());
    EXPECT_EQ(reader.uniqueId(1), "");
    EXPECT_EQ(reader.deleteMessage(1), 1);
    EXPECT_EQ(reader.closeSession(), 1);
    ASSERT_TRUE(refusing.join());

    // Answers that end in the middle or never end: no ids, and the
    // connection is closed rather than read out of step.
    const long long lines = Pop3Reader::kMaxExtraLines + 10;
    // The error text is empty for the first two rows because just the passed limit is reported on
    // stderr.
    struct Case {
        const char* name;
        std::string answer;
        const char* error;
    };
    const Case cases[] = {
        {"closed inside the answer", "+OK\r\n1 a\r\n", ""},
        {"a neutral first line", "what?\r\n1 a\r\n.\r\n", ""},
        {"endless", "+OK\r\n" + repeated("1 a\r\n", lines),
         "Stopped reading: the server's UIDL answer exceeds 10002 lines; the connection is "
         "closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        loginScript(peer).expectLine("UIDL").send(c.answer).close();
        peer.start();
        Pop3Reader broken;
        ASSERT_EQ(openOn(broken, peer), 1);
        ASSERT_GT(broken.login("alice", "secret").status(), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(broken.readUniqueIds(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
        // After a neutral first line it is unknown whether a listing follows, and in the other
        // rows its end never came, so the connection cannot be kept.
        EXPECT_FALSE(broken.isConnected());
        EXPECT_EQ(broken.uniqueId(1), "");
        // Message 1 was listed with "a" before the answer failed. The part already read must be
        // dropped, because a later line might have contradicted it.
        EXPECT_EQ(broken.numberOfUniqueId("a"), 0);
        peer.join();
    }
}

}  // namespace
}  // namespace vandra
