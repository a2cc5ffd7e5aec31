// The receive driver with the POP3 reader and the message parser, against a
// scripted server: the exact commands, the files written, what is deleted.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Pop3Script.h"
#include "ReceiveRun.h"
#include "support/FileText.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra {
namespace {

using test::Outcome;
using test::pop3Listed;
using test::runReceive;
using test::ScriptedPeer;
using test::TempDir;

std::string fixture(const std::string& name) {
    return test::fileText(test::sourceDir() + "/tests/fixtures/receive/" + name);
}

// A RETR answer: the message dot-stuffed, then the closing ".".
std::string retrAnswer(const std::string& message) {
    // Lines are split at LF and a trailing CR is dropped, so a fixture stored with either kind of
    // line end goes out with CRLF.
    std::string out = "+OK message follows\r\n";
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line such as ".the figures" is sent as "..the figures"; without the extra dot a line
        // holding only "." would end the answer too early.
        if (!line.empty() && line[0] == '.') out += '.';
        out += line + "\r\n";
    }
    return out + ".\r\n";
}

const std::string kPlain =
    "From: dave@example.test\r\nTo: alice@example.test\r\nSubject: plain\r\n\r\njust text\r\n";

// Two messages: the fixture with attachments, then a plain one; the first is
// deleted when its DELE comes.
ScriptedPeer& serveTwo(ScriptedPeer& peer, bool firstDeleted) {
    pop3Listed(peer, "+OK 2 2000\r\n", "+OK\r\n1 1950\r\n2 80\r\n.\r\n")
        .expectLine("RETR 1")
        .send(retrAnswer(fixture("attachments.eml")));
    if (firstDeleted) peer.expectLine("DELE 1").send("+OK\r\n");
    return peer.expectLine("RETR 2").send(retrAnswer(kPlain));
}

Outcome runAgainst(const ScriptedPeer& peer, std::vector<std::string> options) {
    options.insert(options.begin(), {"-user:alice", "-pass:secret"});
    return runReceive(options, [&peer](Settings& settings, Clients&) {
        settings.pop3Host = "127.0.0.1";
        settings.pop3Port = std::to_string(peer.port());
    });
}

TEST(ReceivePop3Test, ExtractsAttachmentsByteExactAndDeletes) {
    TempDir dir;
    ScriptedPeer peer;
    serveTwo(peer, true)
        .expectLine("DELE 2")
        .send("+OK\r\n")
        .expectLine("QUIT")
        .send("+OK bye\r\n");
    peer.start();

    const Outcome r = runAgainst(peer, {"-extract:" + dir.path().string(), "-rm"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(peer.received(),
              "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\n"
              "DELE 2\r\nQUIT\r\n");
    EXPECT_EQ(dir.read("figures.bin"), fixture("attachment.bin"));
    // The line end before the boundary belongs to the boundary.
    EXPECT_EQ(dir.read("notes.txt"), "first note\nsecond note\n");
    EXPECT_NE(r.out.find("1. Figures for March\n"), std::string::npos);
    EXPECT_NE(r.out.find(".the figures are attached.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Attachment: figures.bin (856 bytes) (application/octet-stream; "
                         "name=\"figures.bin\")\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Deleted message #2\n"), std::string::npos);
}

// A failed extraction holds back the deletion of that message alone. Message 2 has no attachment,
// so it is still fetched and deleted, yet the exit code stays 1 because of message 1.
TEST(ReceivePop3Test, MessageWhoseAttachmentCannotBeWrittenStaysOnTheServer) {
    TempDir dir;
    dir.write("plain", "x");  // a path below a regular file cannot be made, not even by root
    ScriptedPeer peer;
    // With false the script goes from RETR 1 straight to RETR 2, so a DELE 1 would not match what
    // the peer expects.
    serveTwo(peer, false)
        .expectLine("DELE 2")
        .send("+OK\r\n")
        .expectLine("QUIT")
        .send("+OK bye\r\n");
    peer.start();

    const Outcome r = runAgainst(peer, {"-extract:" + dir.file("plain") + "/x", "-rm", "-q"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        peer.received(),
        "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n");
    EXPECT_NE(r.err.find("Could not create attachment file: '" + dir.file("plain") +
                         "/x/figures.bin': Not a directory\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("WARNING: message #1 was not deleted"), std::string::npos);
}

// A message another session deleted after the listing is answered with
// -ERR and words that say so: it is passed over and the walk goes on. Only a run in which every
// message it reached was gone fails; a server failure ([SYS/TEMP]) still
// ends the run.
TEST(ReceivePop3Test, AMessageGoneFromTheServerIsSkipped) {
    const struct {
        std::string first;  // the answer to RETR 1
        bool second;        // a second message follows
        int code;
        std::string received;
        std::string err;
    } cases[] = {
        {"-ERR Message 1 expunged.\r\n", true, 0,
         "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n",
         "Could not retrieve message (1/1), error= -1 (gone from the server, skipped): -ERR "
         "Message 1 expunged.\n"},
        {"-ERR no such message\r\n", false, 1,
         "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nQUIT\r\n",
         "Could not retrieve message (1/1), error= -1 (gone from the server, skipped): -ERR no "
         "such message\n"},
        // The server's own trouble, or a refusal that does not say the
        // message is missing: the run ends as before.
        {"-ERR [SYS/TEMP] message file not found\r\n", true, 1,
         "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nQUIT\r\n",
         "Could not retrieve message (1/1), error= -1\n"},
        {"-ERR refused\r\n", true, 1,
         "USER alice\r\nPASS secret\r\nSTAT\r\nLIST\r\nRETR 1\r\nQUIT\r\n",
         "Could not retrieve message (1/1), error= -1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ScriptedPeer peer;
        pop3Listed(peer, c.second ? "+OK 2 160\r\n" : "+OK 1 80\r\n",
               c.second ? "+OK\r\n1 80\r\n2 80\r\n.\r\n" : "+OK\r\n1 80\r\n.\r\n")
            .expectLine("RETR 1")
            .send(c.first);
        if (c.second && c.code == 0) {
            peer.expectLine("RETR 2").send(retrAnswer(kPlain)).expectLine("DELE 2").send("+OK\r\n");
        }
        peer.expectLine("QUIT").send("+OK bye\r\n");
        peer.start();

        const Outcome r = runAgainst(peer, {"-rm", "-q"});
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(peer.received(), c.received);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ReceivePop3Test, RefusedDeletionsAfterBrowsingAreReportedAndFailTheRun) {
    ScriptedPeer peer;
    pop3Listed(peer, "+OK 2 160\r\n", "+OK\r\n1 80\r\n2 80\r\n.\r\n")
        .expectLine("DELE 1")
        .send("-ERR [SYS/TEMP] mailbox is read-only\r\n")
        .expectLine("DELE 2")
        .send("-ERR [SYS/TEMP] mailbox is read-only\r\n")
        .expectLine("QUIT")
        .send("+OK\r\n");
    peer.start();

    const Outcome r = runAgainst(peer, {"-br", "-rm"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("Deleted"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "Could not delete message #1, error= -1\nCould not delete message #2, error= -1\n");
}

TEST(ReceivePop3Test, BrowsingFetchesHeadersWithTop) {
    ScriptedPeer peer;
    pop3Listed(peer, "+OK 1 80\r\n", "+OK\r\n1 80\r\n.\r\n")
        .expectLine("TOP 1 1")
        .send("+OK\r\nFrom: dave@example.test\r\nSubject: plain\r\n\r\njust text\r\n.\r\n")
        .expectLine("QUIT")
        .send("+OK\r\n");
    peer.start();

    const Outcome r = runAgainst(peer, {"-br"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "There are 1 messages waiting (80 bytes)\n"
              "1. plain\nDate: [unknown]\nFrom: dave@example.test\nTo: [unknown]\n\n");
}

}  // namespace
}  // namespace vandra
