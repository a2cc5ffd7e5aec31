// Message batches against the real servers: a batch file of many messages
// with attachments through Postfix into Dovecot mailboxes (each checked by
// Python's email package), a prepared message with its own headers, and
// direct delivery per message to the exchanger that dnsmasq names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "servers/MimeCheck.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs vandra with prepared input and judges it by the mail that Dovecot stored as well as by its
// exit code and output. The tests use the servers that MailServers hands out and stop with its
// problem text when Postfix is missing. Where a mailbox may already hold mail, it is counted
// before the run, because the count afterwards only has meaning against that start. Input goes
// into the run's own directory, so options can give bare names such as batch.txt. waitForMessages
// then bridges the delay between vandra's exit and the delivery into the mailbox.
constexpr int kMessages = 20;

// Size and step both depend on n, so no two attachments are equal and a swapped file is noticed: n
// = 0 gives 500 bytes in steps of 3 (0, 3, 6, ...), n = 19 gives 1203 bytes in steps of 22. The
// first byte is NUL for any n, so the content is binary from the start. Calling it again with the
// same n yields the expected bytes.
std::string fileBytes(int n) {
    std::string bytes;
    for (int i = 0; i < 500 + n * 37; ++i) bytes += static_cast<char>((i * (n + 3)) % 256);
    return bytes;
}

TEST(BatchServerTest, ABatchFileOfMessagesWithAttachments) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser user = MailServers::dovecot()->addUser();
    const MailUser other = MailServers::dovecot()->addUser();
    const Maildir box = postfix->dovecot().maildir(user.name);
    const Maildir otherBox = postfix->dovecot().maildir(other.name);
    // This mailbox is named only in the message without a sender. Its count must be the same at
    // the end, which shows that the incomplete message was dropped and not sent with a gap.
    const std::size_t otherBefore = otherBox.messages().size();

    VandraRun run;
    std::string batch;
    for (int n = 0; n < kMessages; ++n) {
        run.dir().write("file" + std::to_string(n) + ".bin", fileBytes(n));
        // "Message:" separates messages and does not introduce them, so the first one goes without
        // it. Contents: has to be the last field, since the lines after it are body text up to the
        // next "Message:".
        if (n > 0) batch += "Message:\n";
        batch += "From: Batch Sender <sender@outside.test>\nTo: " + user.address +
                 "\nSubject: batch message " + std::to_string(n) + "\nFile Item: file" +
                 std::to_string(n) + ".bin\nContents:\nThis is message " + std::to_string(n) +
                 ".\n.A line that begins with a dot.\n";
        // Two incomplete messages between the others.
        if (n == 4) batch += "Message:\nFrom: sender@outside.test\nContents:\nno recipient\n";
        if (n == 9) batch += "Message:\nTo: " + other.address + "\nContents:\nno sender\n";
    }
    run.dir().write("batch.txt", batch);
    const RunResult r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(postfix->smtpPort()),
                                 "-import", "-file:batch.txt", "-q"});
    // Two skipped messages do not turn the run into a failure: the exit code stays 0 and the skips
    // show only in the error output.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The numbers of the "Message:" lines that ended them.
    EXPECT_EQ(r.err, "Missing to address, line: 44\nMissing from address, line: 88\n");

    const auto files = box.waitForMessages(kMessages);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kMessages)) << "see " << postfix->logFile();
    // Delivery order is not assumed, so the stored texts are filed under their subjects and looked
    // up by number later.
    std::map<std::string, std::string> bySubject;
    for (const auto& file : files) {
        const std::string text = Maildir::read(file);
        const std::size_t at = text.find("\nSubject: batch message ");
        ASSERT_NE(at, std::string::npos) << text;
        // "\nSubject: " is 10 characters long, so at + 10 is where the subject's value starts. The
        // search for its end begins at at + 1 to step over the line feed that was matched first.
        // The key is then for example "batch message 7".
        bySubject[text.substr(at + 10, text.find('\n', at + 1) - at - 10)] = text;
    }
    for (int n = 0; n < kMessages; ++n) {
        const std::string subject = "batch message " + std::to_string(n);
        // A duplicate would overwrite its twin in the map. As exactly 20 files arrived, finding
        // all 20 subjects also proves that none came twice.
        ASSERT_EQ(bySubject.count(subject), 1u) << subject;
        const std::string& text = bySubject[subject];
        EXPECT_THAT(text, HasSubstr("\nFrom: Batch Sender <sender@outside.test>\n"));
        const MimeParts parts = MimeCheck::parse(text);
        EXPECT_EQ(parts.outline,
                  "0 multipart/mixed - -\n1 text/plain - 0\n1 "
                  "application/octet-stream file" +
                      std::to_string(n) + ".bin 1\n")
            << subject;
        ASSERT_EQ(parts.leaves.size(), 2u) << parts.outline;
        // SMTP doubles a dot at the start of a line on the way and the receiver takes one off
        // again. The line feed before ".A" in the expected text makes a dot left doubled, or one
        // lost, fail the match.
        EXPECT_THAT(parts.leaves[0], HasSubstr("This is message " + std::to_string(n) +
                                               ".\n.A line that begins with a dot.\n"));
        EXPECT_EQ(parts.leaves[1], fileBytes(n)) << subject;
    }
    EXPECT_EQ(otherBox.messages().size(), otherBefore);
}

TEST(BatchServerTest, APreparedMessageGoesOutWithItsOwnHeaders) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser to = MailServers::dovecot()->addUser();
    const MailUser cc = MailServers::dovecot()->addUser();
    const std::size_t ccBefore = postfix->dovecot().maildir(cc.name).messages().size();
    VandraRun run;
    const std::string message =
        "From: Prepared <prepared@outside.test>\nTo: " + to.address + "\nCc: " + cc.address +
        "\nSubject: prepared elsewhere\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n"
        "Message-ID: <prepared@outside.test>\nX-Tool: kept as it is\n\nThe body,\n"
        "exactly as written.\n";
    // The lone dot ends the prepared message, so the line after it must not reach a mailbox. No
    // sender or recipient is given as an option below; they have to come from the From:, To: and
    // Cc: lines.
    run.dir().write("message.txt", message + ".\nnot part of it\n");
    const RunResult r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(postfix->smtpPort()),
                                 "-t", "-file:message.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Sent "));
    for (const MailUser& user : {to, cc}) {
        const auto files = postfix->dovecot().maildir(user.name).waitForMessages(
            user.name == cc.name ? ccBefore + 1 : 1);
        ASSERT_FALSE(files.empty());
        const std::string stored = Maildir::read(files.back());
        // The whole text is matched as one block, so a field that was added, reordered or
        // rewritten between From: and the last body line breaks it. The leading line feed allows
        // for the trace fields that the servers put on top.
        EXPECT_THAT(stored, HasSubstr("\n" + message)) << stored;
        EXPECT_THAT(stored, Not(HasSubstr("not part of it")));
    }
}

// A prepared message that names a file and has a Bcc: line: every recipient
// gets one multipart message whose header is the text's own, and nobody
// reads who got a blind copy.
TEST(BatchServerTest, APreparedMessageWithAFileAndABlindCopy) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser to = MailServers::dovecot()->addUser();
    const MailUser cc = MailServers::dovecot()->addUser();
    const MailUser bcc = MailServers::dovecot()->addUser();
    VandraRun run;
    const std::string data = fileBytes(7);
    run.dir().write("report.bin", data);
    run.dir().write("message.txt", "From: Prepared <prepared@outside.test>\nTo: " + to.address +
                                       "\nCc: " + cc.address + "\nBcc: " + bcc.address +
                                       "\nSubject: prepared with a file\nX-Tool: kept\n\n"
                                       "The report is attached.\nFile Item: report.bin\n");
    const RunResult r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(postfix->smtpPort()),
                                 "-t", "-file:message.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const MailUser& user : {to, cc, bcc}) {
        const auto files = postfix->dovecot().maildir(user.name).waitForMessages(1);
        ASSERT_EQ(files.size(), 1u) << user.address << ": see " << postfix->logFile();
        const std::string stored = Maildir::read(files[0]);
        // The header ends at the first empty line. Cutting there keeps the three field checks from
        // being met by text further down in the message.
        const std::string header = stored.substr(0, stored.find("\n\n"));
        EXPECT_THAT(header, HasSubstr("\nFrom: Prepared <prepared@outside.test>\n"));
        EXPECT_THAT(header, HasSubstr("\nSubject: prepared with a file\n"));
        EXPECT_THAT(header, HasSubstr("\nX-Tool: kept\n"));
        // This is checked in all three mailboxes, the blind recipient's own included, and over the
        // whole stored text, not just the header.
        EXPECT_THAT(stored, Not(HasSubstr(bcc.address))) << stored;
        EXPECT_THAT(stored, Not(HasSubstr("Bcc:"))) << stored;
        const MimeParts parts = MimeCheck::parse(stored);
        EXPECT_EQ(parts.outline,
                  "0 multipart/mixed - -\n1 text/plain - 0\n"
                  "1 application/octet-stream report.bin 1\n");
        ASSERT_EQ(parts.leaves.size(), 2u) << parts.outline;
        EXPECT_THAT(parts.leaves[0], HasSubstr("The report is attached.\n"));
        EXPECT_EQ(parts.leaves[1], data);
    }
}

TEST(BatchServerTest, EachMessageFindsItsOwnExchanger) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    DnsmasqServer* dns = MailServers::dns();
    // Only a name server that is unavailable on this machine skips the test. One that could have
    // run but did not start falls through to the assertion and fails.
    if (!dns && MailServers::dnsUnavailable()) GTEST_SKIP() << MailServers::problem();
    ASSERT_NE(dns, nullptr) << MailServers::problem();
    const Maildir box = postfix->catchAll();
    // The catch-all mailbox is not tied to a user made for this test, so it may hold earlier mail
    // and the checks below count from here.
    const std::size_t before = box.messages().size();
    const std::string port = std::to_string(postfix->smtpPort());

    VandraRun run;
    // loop.test: MX 10 127.0.0.3 (refuses), MX 20 127.0.0.1 (the Postfix).
    run.dir().write("batch.txt",
                    "From: sender@outside.test\nTo: dora@loop.test\nSubject: mx one\nContents:\n"
                    "first\nMessage:\n"
                    "From: sender@outside.test\nTo: emil@loop.test\nSubject: mx two\nContents:\n"
                    "second\n");
    // With -mx the -host option names the DNS server, while -port is the port tried on the
    // exchangers, as the refused address below shows.
    const RunResult r =
        run.run({"-mx", "-host:" + dns->address(), "-port:" + port, "-import", "-file:batch.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string refused =
        "Could not connect to server: 127.0.0.3:" + port + ", error= -111 (connection refused)\n";
    EXPECT_EQ(r.err, refused + refused);
    EXPECT_EQ(r.out.find("MX server (10) = '127.0.0.3'\nMX server (20) = '127.0.0.1'\nSent "), 0u)
        << r.out;
    // The check above puts the two lookup lines at position 0. If the last occurrence is somewhere
    // else, they were printed a second time.
    EXPECT_NE(r.out.rfind("MX server (10) = '127.0.0.3'\nMX server (20) = '127.0.0.1'\nSent "), 0u)
        << "the second message looks its exchanger up anew:\n"
        << r.out;
    const auto files = box.waitForMessages(before + 2);
    ASSERT_EQ(files.size(), before + 2);
    std::string both;
    for (std::size_t i = before; i < files.size(); ++i) both += Maildir::read(files[i]);
    EXPECT_THAT(both, HasSubstr("Subject: mx one"));
    EXPECT_THAT(both, HasSubstr("Subject: mx two"));
}

}  // namespace
}  // namespace vandra::test
