// Relaying received messages through a scripted SMTP server: the text goes
// on unchanged, and only an accepted message is deleted.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMailbox.h"
#include "proto/SmtpScript.h"
#include "receive/MessageRelay.h"
#include "receive/ReceiveDriver.h"

namespace vandra {
namespace {

using test::contents;
using test::FakeMessage;
using test::FakeReader;
using test::ScriptedPeer;
using test::serve;

// Each oddity has a purpose: the folded Received line must stay folded, the Bcc line must supply a
// recipient and then vanish, and the last line starts with a dot, which SMTP requires to be
// doubled.
const std::string kFirst =
    "Received: from a\r\n\tby b\r\nFrom: Ann <ann@x.example>\r\nTo: bob@x.example\r\n"
    "Cc: cc@x.example\r\nBcc: hidden@x.example\r\nSubject: one\r\n\r\nbody one\r\n"
    ".leading dot\r\n";
const std::string kSecond =
    "From: ann@x.example\r\nTo: carl@x.example\r\nSubject: two\r\n\r\nbody two\r\n";

// The log is copied out because the reader lives only as long as the call to relay().
struct RelayRun {
    int code = -1;
    std::string err;
    std::string log;
};

// Runs the driver once in relay mode against a peer on the given port. The texts become the
// messages, and the extra options follow the fixed ones, among them "-rm", without which deletions
// could not be tested.
RelayRun relay(int port, std::vector<std::string> more,
               const std::vector<std::string>& texts = {kFirst, kSecond}) {
    Settings settings;
    Clients clients("");
    FakeReader reader;
    for (const std::string& text : texts) {
        FakeMessage m;
        // The whole text goes into the body and the fake's own fields for addresses stay empty, so
        // recipients can only be found in the text itself.
        m.body = text;
        reader.messages.push_back(m);
    }
    std::vector<std::string> options = {"-user:bob", "-pass:pw", "-relay:127.0.0.1", "-q", "-rm"};
    options.insert(options.end(), more.begin(), more.end());
    OptionParser parser(settings, clients);
    for (const std::string& option : options) parser.apply(option);
    // "-port:" is taken before the options proper.
    settings.smtpPort = std::to_string(port);
    clients.currentReader = &reader;
    // The real SMTP sender is at work here, not a fake. Its raw flag is copied once the options
    // have been applied, as they may change the setting.
    clients.smtpSender.raw = settings.raw;
    std::ostringstream out, err;
    std::istringstream in;
    ReceiveDriver driver(settings, clients, out, err, in);
    RelayRun r;
    r.code = driver.run();
    r.err = err.str();
    r.log = reader.log;
    return r;
}

// The part of each message the sender wrote before its own closing lines.
std::string relayed(const std::string& content, const std::string& original) {
    // The sender adds lines at the end, so only as much as the original's length is compared.
    // Content that is too short comes back whole and fails the comparison instead of throwing.
    return content.substr(0, original.size());
}

TEST(MessageRelayTest, SendsEveryMessageOnUnchanged) {
    // The script holds two sessions with a close between them, as each message gets its own
    // connection. It must be complete before start(), and the peer joined before its record is
    // read.
    ScriptedPeer peer;
    serve(peer);
    peer.close();
    serve(peer);
    peer.start();
    const RelayRun r = relay(peer.port(), {});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string received = peer.received();
    // Every recipient of the header gets the message; nobody reads its Bcc: line.
    EXPECT_NE(received.find("RCPT TO:<bob@x.example>\r\nRCPT TO:<cc@x.example>\r\n"
                            "RCPT TO:<hidden@x.example>\r\nDATA"),
              std::string::npos)
        << received;
    EXPECT_NE(received.find("RCPT TO:<carl@x.example>\r\nDATA"), std::string::npos);
    const std::vector<std::string> messages = contents(received);
    ASSERT_EQ(messages.size(), 2u);
    // Builds the text expected on the wire from the original: the Bcc line is cut out and the dot
    // that starts a line is doubled, so ".leading" travels as "..leading". Everything else must
    // match byte for byte.
    std::string stuffed = kFirst;
    stuffed.erase(stuffed.find("Bcc: "), std::string("Bcc: hidden@x.example\r\n").size());
    stuffed.replace(stuffed.find("\r\n.leading"), 3, "\r\n..");
    EXPECT_EQ(relayed(messages[0], stuffed), stuffed);
    EXPECT_EQ(relayed(messages[1], kSecond), kSecond);
    EXPECT_NE(r.log.find("D 1;"), std::string::npos);
    EXPECT_NE(r.log.find("D 2;"), std::string::npos);
}

TEST(MessageRelayTest, CommandLineRecipientsReceiveTheRelayedMessages) {
    ScriptedPeer peer;
    serve(peer);
    peer.close();
    serve(peer);
    peer.start();
    // Recipients from the command line replace those in the headers instead of joining them.
    const RelayRun r = relay(peer.port(), {"-to:other@x.example"});
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string received = peer.received();
    EXPECT_EQ(received.find("RCPT TO:<bob@x.example>"), std::string::npos) << received;
    // One hit per message makes two. The step past each hit keeps the search from finding the same
    // one again.
    std::size_t count = 0;
    for (std::size_t at = 0;
         (at = received.find("RCPT TO:<other@x.example>", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST(MessageRelayTest, ARelayedMessageNamesNoLocalFiles) {
    // A sender must not get a file of this machine attached to the relayed
    // copy, nor a local list read as its recipients.
    const std::string dir = testing::TempDir();
    const std::string secret = dir + "relay-secret.txt";
    const std::string list = dir + "relay-list.txt";
    std::ofstream(secret) << "SECRET-CONTENT\n";
    std::ofstream(list) << "listed@x.example\n";
    // Four lines name a file: Tolist and one File Item in the header, another File Item and a File
    // Object in the body. That is the number the warning must give.
    const std::string text = "From: eve@x.example\r\nTo: bob@x.example\r\nTolist: " + list +
                             "\r\nFile Item: " + secret + "\r\nSubject: hi\r\n\r\nbody\r\n" +
                             "File Item: " + secret + "\r\nFile Object: " + secret + "|ref\r\n";
    ScriptedPeer peer;
    serve(peer);
    peer.start();
    // The warning goes to the process's error stream and not to the one handed to the driver, so
    // it has to be captured separately.
    testing::internal::CaptureStderr();
    const RelayRun r = relay(peer.port(), {}, {text});
    const std::string warnings = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string received = peer.received();
    // The search is for the file's content in capitals; the path, which does travel as text, has
    // "secret" in small letters and does not match.
    EXPECT_EQ(received.find("SECRET"), std::string::npos) << received;
    EXPECT_EQ(received.find("listed@x.example"), std::string::npos) << received;
    EXPECT_NE(received.find("RCPT TO:<bob@x.example>\r\nDATA"), std::string::npos) << received;
    const std::vector<std::string> messages = contents(received);
    ASSERT_EQ(messages.size(), 1u);
    // The four lines are ignored as instructions but still passed on as part of the text.
    EXPECT_EQ(relayed(messages[0], text), text);
    EXPECT_NE(warnings.find("WARNING: the relayed message names files of this machine; 4 line(s) "
                            "ignored"),
              std::string::npos)
        << warnings;
    EXPECT_NE(r.log.find("D 1;"), std::string::npos);
}

TEST(MessageRelayTest, ARefusedMessageStays) {
    // Refuses a single recipient and returns an empty string for any other line. The first message
    // has three recipients, and one refusal is enough to keep it in the mailbox.
    const auto refusing = [](const std::string& line) {
        return line == "RCPT TO:<bob@x.example>" ? std::string("550 relay denied\r\n")
                                                 : std::string();
    };
    {
        // "-ns": the run goes on with the next message and fails at its end.
        ScriptedPeer peer;
        serve(peer, "250 test\r\n", refusing);
        peer.close();
        serve(peer);
        peer.start();
        // The second message is delivered and deleted although the first failed, but the exit code
        // remembers the failure.
        const RelayRun r = relay(peer.port(), {"-ns"});
        peer.join();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Could not send to relay: 127.0.0.1:" + std::to_string(peer.port()) +
                             ", error= 1\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.log.find("D 1;"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("D 2;"), std::string::npos) << r.log;
    }
    {
        // Without it the run ends there.
        ScriptedPeer peer;
        serve(peer, "250 test\r\n", refusing);
        peer.start();
        const RelayRun r = relay(peer.port(), {});
        peer.join();
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.log.find("D "), std::string::npos) << r.log;
        // The second message is not fetched, so the refusal ended the run before it.
        EXPECT_EQ(r.log.find("F 2"), std::string::npos) << r.log;
    }
    {
        // Nothing listens on this port, so connecting fails. Even with "-ns" the error text
        // appears just once for two messages: a relay that cannot be reached ends the run.
        const int port = test::unusedPort();
        const RelayRun r = relay(port, {"-ns"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "Could not connect to relay: 127.0.0.1:" + std::to_string(port) +
                             ", error= -111 (connection refused)\n");
        EXPECT_EQ(r.log.find("D "), std::string::npos) << r.log;
    }
}

}  // namespace
}  // namespace vandra
