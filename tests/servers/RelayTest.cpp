// Relaying a Dovecot mailbox, read over POP3, through Postfix into another
// mailbox: the messages arrive as they were, and a relay that refuses them
// leaves them where they are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// The first message gathers what a relay could easily change: an earlier Received: line with a
// folded second line, a Cc:, MIME parts, and a line starting with a dot, which both POP3 and SMTP
// must escape on the way. The second is a plain short one.
const std::string kMessages[] = {
    "Received: from outside.test (outside.test [127.0.0.9])\r\n"
    "\tby mail.example.test with ESMTP; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "From: \"Ann Example\" <ann@outside.test>\r\nTo: someone@example.test\r\n"
    "Cc: copy@outside.test\r\nSubject: first relayed\r\nMessage-ID: <one@outside.test>\r\n"
    "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nHello,\r\n.a line with a dot\r\n\r\n"
    "--b1\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECA//+/Q==\r\n--b1--\r\n",
    "From: bob@outside.test\r\nTo: someone@example.test\r\nSubject: second relayed\r\n"
    "Date: Mon, 1 Jan 2024 10:00:01 +0000\r\nMessage-ID: <two@outside.test>\r\n\r\n"
    "short body\r\n",
};

// The messages above have CRLF line ends, while the stored files are compared with LF ones.
std::string withLineFeeds(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Two new users on one Dovecot, the source holding kMessages and the target empty, and a run
// directory whose vandra.txt names the harness's ports. It keeps a reference to the Dovecot
// server, which must outlive it.
class RelayScenario {
public:
    RelayScenario(const PostfixServer& postfix, DovecotServer& dovecot)
        : dovecot_(dovecot), source(dovecot.addUser()), target(dovecot.addUser()) {
        run_.dir().write("vandra.txt", "SMTP_PORT " + std::to_string(postfix.smtpPort()) +
                                           "\nPOP3_PORT " + std::to_string(dovecot.pop3Port()) +
                                           "\n");
        // EXPECT is needed here because the ASSERT macros return from the function, which a
        // constructor does not allow. A failed delivery therefore marks the test as failed but
        // does not stop it.
        for (const std::string& message : kMessages) {
            std::string error;
            EXPECT_FALSE(dovecot.deliver(source.name, message, error).empty()) << error;
        }
    }
    // Must be called before relay(), since the program reads the ports from this file when it
    // runs.
    void relayPort(int port) {
        run_.dir().write("vandra.txt", "SMTP_PORT " + std::to_string(port) + "\nPOP3_PORT " +
                                           std::to_string(dovecot_.pop3Port()) + "\n");
    }
    RunResult relay(std::vector<std::string> more) const {
        std::vector<std::string> args = {"-config",
                                         "-host:127.0.0.1",
                                         "-user:" + source.name,
                                         "-pass:" + source.password,
                                         "-relay:127.0.0.1",
                                         "-to:" + target.address,
                                         "-rm"};
        args.insert(args.end(), more.begin(), more.end());
        return run_.run(args);
    }

private:
    DovecotServer& dovecot_;
    VandraRun run_;

public:
    const MailUser source;
    const MailUser target;
};

TEST(RelayServerTest, MessagesArriveUnchangedAndLeaveTheMailbox) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    RelayScenario s(*postfix, *MailServers::dovecot());
    const Maildir target = postfix->dovecot().maildir(s.target.name);

    const RunResult r = s.relay({});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Exit code 0 means that Postfix took the messages, not that they are delivered yet, so the
    // test has to wait for the files.
    const auto files = target.waitForMessages(2);
    // This must stop the test, as the failure text below reads stored[0] and stored[1].
    ASSERT_EQ(files.size(), 2u) << "see " << postfix->logFile();
    std::vector<std::string> stored;
    for (const auto& file : files) stored.push_back(Maildir::read(file));
    for (const std::string& message : kMessages) {
        const std::string original = withLineFeeds(message);
        // Each original may match any stored file, because the order of delivery is not fixed.
        const bool arrived = std::any_of(stored.begin(), stored.end(), [&](const std::string& s) {
            // Below the lines Postfix and Dovecot put on top, the message as
            // it was; after it only the empty lines the sender ends every
            // message with.
            const std::size_t at = s.find("\n" + original);
            // The match begins at the LF before the message, so the message ends at at + 1 +
            // original.size(). If the second search gives npos, nothing but LFs follows.
            return at != std::string::npos &&
                   s.find_first_not_of('\n', at + 1 + original.size()) == std::string::npos;
        });
        EXPECT_TRUE(arrived) << original << "\n---- arrived:\n"
                             << stored[0] << "\n----\n"
                             << stored[1];
    }
    EXPECT_TRUE(postfix->dovecot().maildir(s.source.name).messages().empty());
    // No warning and no failure on the way.
    EXPECT_THAT(r.err, ::testing::IsEmpty());
}

TEST(RelayServerTest, ARefusingRelayKeepsEveryMessage) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    RelayScenario s(*postfix, *MailServers::dovecot());
    // This listener wants a login before it takes any recipient.
    s.relayPort(postfix->smtpAuthPort());

    const RunResult r = s.relay({"-ns"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string refused =
        "Could not send to relay: 127.0.0.1:" + std::to_string(postfix->smtpAuthPort());
    EXPECT_THAT(r.err, HasSubstr(refused));
    // The first and last places differ only if the text occurs at least twice, so the refusal of
    // the first message did not end the run.
    EXPECT_NE(r.err.find(refused), r.err.rfind(refused)) << "both were tried:\n" << r.err;
    EXPECT_EQ(postfix->dovecot().maildir(s.source.name).messages().size(), 2u);
}

// Without "-to:" a relayed message goes to every recipient its header names,
// To, Cc and Bcc, and the copy shows nobody its Bcc line; read over POP3 or
// over IMAP, it is sent on over SMTP either way.
TEST(RelayServerTest, EveryRecipientOfTheHeaderGetsTheMessage) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    DovecotServer& dovecot = *MailServers::dovecot();
    for (const bool imap : {false, true}) {
        const MailUser source = dovecot.addUser();
        const MailUser to = dovecot.addUser();
        const MailUser cc = dovecot.addUser();
        const MailUser bcc = dovecot.addUser();
        const std::string message = "From: ann@outside.test\r\nTo: " + to.address +
                                    "\r\nCc: " + cc.address + "\r\nBcc: " + bcc.address +
                                    "\r\nSubject: to all three\r\n\r\nbody\r\n";
        std::string error;
        ASSERT_FALSE(dovecot.deliver(source.name, message, error).empty()) << error;
        VandraRun run;
        run.dir().write("vandra.txt", "SMTP_PORT " + std::to_string(postfix->smtpPort()) +
                                          "\nPOP3_PORT " + std::to_string(dovecot.pop3Port()) +
                                          "\nIMAP_PORT " + std::to_string(dovecot.imapPort()) +
                                          "\n");
        std::vector<std::string> args = {"-config",
                                         "-host:127.0.0.1",
                                         "-user:" + source.name,
                                         "-pass:" + source.password,
                                         "-relay:127.0.0.1",
                                         "-rm"};
        if (imap) args.insert(args.end(), {"-imap", "-purge"});
        const RunResult r = run.run(args);
        ASSERT_EQ(r.exitCode, 0) << (imap ? "IMAP: " : "POP3: ") << r.out << r.err;
        for (const MailUser& user : {to, cc, bcc}) {
            const auto files = dovecot.maildir(user.name).waitForMessages(1);
            ASSERT_EQ(files.size(), 1u) << user.address << ": see " << postfix->logFile();
            const std::string stored = Maildir::read(files[0]);
            EXPECT_THAT(stored, HasSubstr("\nSubject: to all three\n"));
            EXPECT_THAT(stored, ::testing::Not(HasSubstr("Bcc:"))) << stored;
            if (user.name != bcc.name) {
                EXPECT_THAT(stored, ::testing::Not(HasSubstr(bcc.address))) << stored;
            }
        }
        EXPECT_TRUE(dovecot.maildir(source.name).messages().empty());
    }
}

// A message far beyond what the reader keeps in memory, with a binary
// attachment, read from a local file and relayed through Postfix: it arrives
// byte for byte, its dot lines and a long base64 part included.
std::string largeMessage() {
    // The two dot lines need care in SMTP: a dot is added in front of each when sending and taken
    // off by the receiver, so ".one dot" travels as "..one dot".
    std::string message =
        "From: big@outside.test\nTo: someone@example.test\nSubject: large relayed\n"
        "Message-ID: <large@outside.test>\nDate: Mon, 1 Jan 2024 10:00:02 +0000\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"big\"\n\n"
        "--big\nContent-Type: text/plain\n\n.one dot\n..two dots\n\n"
        "--big\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
        "Content-Transfer-Encoding: base64\n\n";
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 3 MiB of pseudo-random bytes as base64 lines of 76 characters.
    std::uint32_t state = 0x12345678u;
    // A line of 76 base64 characters stands for 57 bytes, so 3145728 / 57 gives 55188 lines. With
    // their LFs they make about 4.2 million characters of text.
    const std::size_t lines = (3u << 20) / 57;
    for (std::size_t line = 0; line < lines; ++line) {
        for (int i = 0; i < 76; ++i) {
            // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same
            // message in each run, so a failure can be repeated.
            state = state * 1664525u + 1013904223u;
            // The shift leaves the top six bits, a number from 0 to 63, which fits the 64
            // characters of the alphabet.
            message += kAlphabet[state >> 26];
        }
        message += '\n';
    }
    return message + "--big--\n";
}

TEST(RelayServerTest, AMessageOfSeveralMegabytesArrivesByteForByte) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser target = MailServers::dovecot()->addUser();
    const Maildir maildir = postfix->dovecot().maildir(target.name);
    VandraRun run;
    run.dir().write("vandra.txt", "SMTP_PORT " + std::to_string(postfix->smtpPort()) + "\n");
    const std::string message = largeMessage();
    run.dir().write("big.eml", message);

    // With "-mail" the "-host" option names a local file, so this run needs neither a login nor a
    // POP3 port in vandra.txt.
    const RunResult r = run.run(
        {"-config", "-mail", "-host:big.eml", "-relay:127.0.0.1", "-to:" + target.address, "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto files = maildir.waitForMessages(1);
    ASSERT_EQ(files.size(), 1u) << "see " << postfix->logFile();
    const std::string stored = Maildir::read(files[0]);
    // Only the first 40 characters are searched for, so the start is found even if the message is
    // damaged further on, and the checks below can say where.
    const std::size_t at = stored.find("\n" + message.substr(0, 40));
    ASSERT_NE(at, std::string::npos) << stored.substr(0, 2000);
    // At most message.size() characters are taken, so the comparison below cannot run past the end
    // of message. If the stored text is cut short, differ is simply its length.
    const std::string arrived = stored.substr(at + 1, message.size());
    const std::size_t differ = static_cast<std::size_t>(
        std::mismatch(arrived.begin(), arrived.end(), message.begin()).first - arrived.begin());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of several megabytes;
    // 80 characters from the first difference are shown instead.
    EXPECT_TRUE(arrived == message) << "first difference at byte " << differ << ":\n"
                                    << arrived.substr(differ, 80) << "\n---- instead of:\n"
                                    << message.substr(differ, 80);
    EXPECT_EQ(stored.find_first_not_of('\n', at + 1 + message.size()), std::string::npos);
}

}  // namespace
}  // namespace vandra::test
