// Batches through the send driver against a scripted SMTP server: what is
// sent for each message, what is refused, and the exit code.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/SmtpScript.h"
#include "send/DriverRun.h"
#include "send/MessageBatch.h"

namespace vandra::test {
namespace {

const char kBatch[] =
    "From: me@x.example\nTo: a@x.example\nCc: c@x.example\nSubject: first\nContents:\n"
    "one\n"
    "Message:\n"
    "From: me@x.example\nTo: b@x.example\nContents:\nno subject here\n"
    "Message:\n"
    "From: me@x.example\nTo: d@x.example\nBcc: hidden@x.example\nSubject: third\n"
    "Importance: LOW\nFile Object: absent.png|logo\nContents:\nthree\n";

TEST(MessageBatchTest, SendsEachCompleteMessageAndReportsTheIncompleteOne) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    run.dir().write("batch.txt", kBatch);
    const DriverResult r = run.run(at(peer, {"-import", "-file:batch.txt"}));
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Neither complaint changes the exit code: the incomplete message is skipped, and the absent
    // object only draws a warning while its message still goes out.
    EXPECT_EQ(r.err,
              "Missing subject, line: 12\n"
              "WARNING: object 'absent.png does not exist! (2)\n");
    const std::string sent = commands(peer.received());
    EXPECT_NE(sent.find("RCPT TO:<a@x.example>\r\nRCPT TO:<c@x.example>\r\nDATA"),
              std::string::npos)
        << sent;
    // The third message travels over the same connection, so RSET has to clear the first
    // transaction before the next MAIL FROM. The skipped second message must leave no command
    // between them.
    EXPECT_NE(sent.find("RSET\r\nMAIL FROM:<me@x.example>\r\nRCPT TO:<d@x.example>\r\n"
                        "RCPT TO:<hidden@x.example>\r\nDATA"),
              std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("b@x.example"), std::string::npos);
    const std::vector<std::string> messages = contents(peer.received());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("Subject: first\r\n"), std::string::npos);
    EXPECT_NE(messages[0].find("\r\none\r\n"), std::string::npos);
    // "LOW" in the batch becomes "Low" in the header. The Bcc recipient got its RCPT TO above, but
    // may not appear in the message text.
    EXPECT_NE(messages[1].find("Importance: Low\r\n"), std::string::npos) << messages[1];
    EXPECT_EQ(messages[1].find("hidden@"), std::string::npos) << "no Bcc header";
}

TEST(MessageBatchTest, AFifoOrADeviceIsNoAttachment) {
    // A FIFO or a device has no end to read to: the same warning as a
    // missing file, and the message goes without it.
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    ASSERT_EQ(::mkfifo(run.dir().file("pipe").c_str(), 0600), 0);
    run.dir().write("batch.txt",
                    "From: me@x.example\nTo: a@x.example\nSubject: files\n"
                    "File Item: " + run.dir().file("pipe") + "\nFile Item: /dev/zero\n"
                    "Contents:\nbody\n");
    const DriverResult r = run.run(at(peer, {"-import", "-file:batch.txt"}));
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "WARNING: attachment '" + run.dir().file("pipe") +
                         " does not exist! (22)\n"
                         "WARNING: attachment '/dev/zero does not exist! (22)\n");
}

TEST(MessageBatchTest, TheCallersRecipientsReplaceEveryMessagesOwn) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    run.dir().write("batch.txt", kBatch);
    const DriverResult r =
        run.run(at(peer, {"-import", "-file:batch.txt", "-to:only@x.example", "-q"}));
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string sent = commands(peer.received());
    std::size_t rcpts = 0;
    // Stepping past each hit with ++at keeps the search from finding the same one forever. Inside
    // the loop this at hides test::at.
    for (std::size_t at = 0; (at = sent.find("RCPT TO:", at)) != std::string::npos; ++at) ++rcpts;
    // One RCPT TO for each complete message, the first and the third. Had the messages kept their
    // own recipients as well, there would be more; the second is still left out for its missing
    // subject.
    EXPECT_EQ(rcpts, 2u) << sent;
    EXPECT_EQ(sent.find("RCPT TO:<c@x.example>"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("RCPT TO:<hidden@x.example>"), std::string::npos) << sent;
}

// Exit code 0 takes at least one message sent and none refused by the server; a skipped incomplete
// message alone does not spoil it, as the first test shows.
TEST(MessageBatchTest, NothingSentOrAnyFailedSendIsAFailure) {
    {
        // Only incomplete messages: nothing reached a server.
        ScriptedPeer peer;
        serve(peer);
        peer.start();
        DriverRun run;
        run.dir().write("batch.txt", "To: a@x.example\nContents:\nx\n");
        const DriverResult r = run.run(at(peer, {"-import", "-file:batch.txt"}));
        peer.join();
        EXPECT_EQ(r.exitCode, 1);
        // Here the end of the file closes the incomplete message instead of a "Message:" line, and
        // the number expected is 0.
        EXPECT_EQ(r.err, "Missing from address, line: 0\n");
    }
    {
        // One of two messages refused: the run fails and "-rm" keeps the file.
        ScriptedPeer peer;
        serve(peer, "250 test\r\n", [](const std::string& line) {
            return line == "RCPT TO:<b@x.example>" ? std::string("550 no such user\r\n")
                                                   : std::string();
        });
        peer.start();
        DriverRun run;
        run.dir().write(
            "batch.txt",
            "From: me@x.example\nTo: a@x.example\nSubject: s\nContents:\nx\n"
            "Message:\nFrom: me@x.example\nTo: b@x.example\nSubject: s\nContents:\ny\n");
        const DriverResult r = run.run(at(peer, {"-import", "-file:batch.txt", "-rm"}));
        peer.join();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Status: 550 no such user"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::exists(run.dir().path() / "batch.txt"));
    }
}

TEST(MessageBatchTest, HeaderModeSendsThePreparedTextUnchanged) {
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    DriverRun run;
    const std::string message =
        "From: Me <me@x.example>\r\nTo: a@x.example\r\nCc: c@x.example\r\n"
        "bcc: hidden@x.example,\r\n secret@x.example\r\n"
        "Subject: prepared\r\nX-Mine: kept\r\n\r\nbody line\r\n.dot line\r\n";
    run.dir().write("message.txt", message + ".\r\nnot sent\r\n");
    const DriverResult r = run.run(at(peer, {"-t", "-file:message.txt"}));
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string sent = commands(peer.received());
    EXPECT_NE(sent.find("MAIL FROM:<me@x.example>\r\nRCPT TO:<a@x.example>\r\n"
                        "RCPT TO:<c@x.example>\r\nRCPT TO:<hidden@x.example>\r\n"
                        "RCPT TO:<secret@x.example>\r\nDATA\r\n"),
              std::string::npos)
        << sent;
    const std::vector<std::string> messages = contents(peer.received());
    ASSERT_EQ(messages.size(), 1u);
    // The transport doubles the leading dot; the sender ends every message
    // with an empty line of its own; the Bcc: line, which would tell every
    // recipient who else got it, is left out; nothing else changes.
    const std::string expected =
        "From: Me <me@x.example>\r\nTo: a@x.example\r\nCc: c@x.example\r\n"
        "Subject: prepared\r\nX-Mine: kept\r\n\r\nbody line\r\n..dot line\r\n";
    EXPECT_EQ(messages[0].substr(0, expected.size()), expected);
    EXPECT_EQ(messages[0].find_first_not_of("\r\n", expected.size()), std::string::npos);
}

TEST(MessageBatchTest, APreparedTextWithFilesKeepsItsOwnHeaderOnTop) {
    const std::string header =
        "From: Me <me@x.example>\r\nTo: a@x.example\r\nBcc: hidden@x.example\r\n"
        "Subject: with a file\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain;\r\n charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: 8bit\r\nX-Mine: kept\r\n";
    // A file named in the text, and one on the command line.
    for (const bool commandLine : {false, true}) {
        ScriptedPeer peer;
        serve(peer);
        peer.start();
        DriverRun run;
        run.dir().write("data.bin", std::string("\x00\x01\xff data", 8));
        run.dir().write("message.txt", header + "\r\nthe text\r\n" +
                                           (commandLine ? "" : "File Item: data.bin\r\n"));
        std::vector<std::string> args = {"-t", "-file:message.txt"};
        if (commandLine) args.push_back("-a:data.bin");
        const DriverResult r = run.run(at(peer, args));
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("(with 1 attachments)"), std::string::npos) << r.out;
        EXPECT_NE(commands(peer.received()).find("RCPT TO:<hidden@x.example>\r\nDATA"),
                  std::string::npos);
        const std::vector<std::string> messages = contents(peer.received());
        ASSERT_EQ(messages.size(), 1u);
        // Header lines may be folded where a boundary makes them long: read
        // them unfolded.
        std::string m = messages[0];
        for (std::size_t fold; (fold = m.find("\r\n ")) != std::string::npos &&
                               fold < m.find("\r\n\r\n");) {
            m.erase(fold, 2);
        }
        // The text's own lines first, without its Bcc and the MIME lines the
        // multipart body replaces.
        const std::string top =
            "From: Me <me@x.example>\r\nTo: a@x.example\r\nSubject: with a file\r\n"
            "X-Mine: kept\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"";
        EXPECT_EQ(m.substr(0, top.size()), top) << m;
        EXPECT_EQ(m.find("hidden"), std::string::npos);
        EXPECT_EQ(m.find("charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit"),
                  std::string::npos)
            << "the text's own MIME lines are no header of the message:\n"
            << m;
        // The text is the first part, typed as the text typed it.
        const std::size_t part = m.find("\r\n\r\n--");
        ASSERT_NE(part, std::string::npos) << m;
        EXPECT_NE(m.find("Content-Type: text/plain; charset=iso-8859-1\r\n", part),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("the text\r\n", part), std::string::npos) << m;
        EXPECT_NE(m.find("name=\"data.bin\"", part), std::string::npos) << m;
        EXPECT_NE(m.find("AAH/IGRhdGE="), std::string::npos) << m;
    }
}

TEST(MessageBatchTest, EachMessageStartsFromTheRunsOrganization) {
    const char batch[] =
        "From: me@x.example\nTo: a@x.example\nSubject: one\nOrganization: First Inc\n"
        "Contents:\none\nMessage:\n"
        "From: me@x.example\nTo: b@x.example\nSubject: two\nContents:\ntwo\n";
    const struct {
        std::vector<std::string> more;
        const char* second;
    } cases[] = {{{}, nullptr}, {{"-org:The Run"}, "Organization: The Run\r\n"}};
    for (const auto& c : cases) {
        ScriptedPeer peer;
        serve(peer);
        peer.start();
        DriverRun run;
        run.dir().write("batch.txt", batch);
        std::vector<std::string> args = {"-import", "-file:batch.txt", "-q"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const DriverResult r = run.run(at(peer, args));
        ASSERT_TRUE(peer.join());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> messages = contents(peer.received());
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[0].find("Organization: First Inc\r\n"), std::string::npos);
        EXPECT_EQ(messages[1].find("First Inc"), std::string::npos) << messages[1];
        if (c.second != nullptr) {
            EXPECT_NE(messages[1].find(c.second), std::string::npos) << messages[1];
        } else {
            EXPECT_EQ(messages[1].find("Organization:"), std::string::npos) << messages[1];
        }
    }
}

}  // namespace
}  // namespace vandra::test
