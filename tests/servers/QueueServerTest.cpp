// The send queue against the real Postfix of the harness: messages sent
// while no server listens are queued (exit 75); once Postfix runs, one flush
// delivers each of them once, byte for byte as queued, and a second flush
// finds nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/LoopbackListener.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Makes CR LF text comparable with the stored copy, which has bare LF. Only a CR directly before
// an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
std::string withLineFeeds(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The stored copy without the headers Postfix added: the trace lines in
// front, and the Message-Id it gives a message that has none (its own host
// name on the right).
std::string withoutAddedHeaders(const std::string& stored, const std::string& hostName) {
    // at is the start of the first line not yet judged. A line that begins with a blank or tab
    // continues the added header above it, and at > 0 ensures there is one. With Return-Path,
    // Received, a folded line and From, three lines are passed and at stops at From.
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = stored.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = stored.substr(at, end - at);
        const bool added = line.rfind("Return-Path:", 0) == 0 ||
                           line.rfind("Delivered-To:", 0) == 0 || line.rfind("Received:", 0) == 0 ||
                           (at > 0 && !line.empty() && (line[0] == ' ' || line[0] == '\t'));
        if (!added) break;
        at = end + 1;
    }
    std::string message = stored.substr(at);
    // A match beyond the first empty line is body text and is left alone.
    const std::size_t headerEnd = message.find("\n\n");
    const std::size_t id = message.find("\nMessage-Id: <");
    if (id != std::string::npos && id < headerEnd) {
        const std::size_t end = message.find('\n', id + 1);
        // An id with another host name was in the queued message and must stay. The erase takes
        // the line feed before the header and leaves the one after it, so "A: 1\nMessage-Id:
        // <x@host>\nB: 2" becomes "A: 1\nB: 2".
        if (message.substr(0, end).ends_with("@" + hostName + ">")) message.erase(id, end - id);
    }
    return message;
}

TEST(QueueServerTest, MessagesQueuedWhileTheServerIsDownArriveOnceByteForByte) {
    DovecotServer* dovecot = MailServers::dovecot();
    ASSERT_NE(dovecot, nullptr) << MailServers::problem();
    const MailUser to = dovecot->addUser();
    const MailUser hidden = dovecot->addUser();

    VandraRun run;
    // No server listens yet: every send is queued.
    const int down = closedLoopbackPort();
    std::vector<std::string> queued;
    for (int round = 0; round < 3; ++round) {
        const std::string subject = "queued " + std::to_string(round);
        run.dir().write("body.txt", "line one of " + subject + "\n.a dot line\n");
        // The length must be given: the first byte is NUL, so a string made from the pointer alone
        // would be empty. The data also holds a line with a single dot, which would end an SMTP
        // message if it were sent unencoded.
        run.dir().write("data.bin", std::string("\0\1\2\r\n.\r\n\377", 9));
        const RunResult r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(down),
                                     "-from:Carol <carol@other.test>", "-to:" + to.address,
                                     "-bcc:" + hidden.address, "-s:" + subject, "-file:body.txt",
                                     "-a:data.bin", "-queue:q"});
        ASSERT_EQ(r.exitCode, 75) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("Queued: q/"));
    }
    for (const auto& item : fs::directory_iterator(run.dir().path() / "q")) {
        const std::string name = item.path().filename().string();
        // The size test keeps substr from starting before the name does; "a.msg" passes, while
        // ".msg" alone and files with other endings are skipped.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") queued.push_back(name);
    }
    std::sort(queued.begin(), queued.end());
    ASSERT_EQ(queued.size(), 3u);
    std::vector<std::string> messages;
    for (const std::string& name : queued) {
        const std::string text = run.dir().read("q/" + name);
        // The queue file opens with a block of its own; the message starts behind the first empty
        // line, hence the 4 for CR LF CR LF. It must be read before the flush, which empties the
        // queue.
        messages.push_back(withLineFeeds(text.substr(text.find("\r\n\r\n") + 4)));
    }

    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    // The port differs from the one the messages were queued with, so they have to go to the
    // server named with -flush.
    const std::vector<std::string> flush = {
        "-host:127.0.0.1", "-port:" + std::to_string(postfix->smtpPort()), "-queue:q", "-flush"};
    const RunResult flushed = run.run(flush);
    ASSERT_EQ(flushed.exitCode, 0) << flushed.out << flushed.err;
    for (const std::string& name : queued) EXPECT_THAT(flushed.out, HasSubstr("Sent: " + name));

    for (const MailUser* user : {&to, &hidden}) {
        SCOPED_TRACE(user->address);
        const Maildir box = dovecot->maildir(user->name);
        const auto files = box.waitForMessages(3);
        ASSERT_EQ(files.size(), 3u);
        std::vector<std::string> stored;
        for (const auto& file : files)
            stored.push_back(withoutAddedHeaders(Maildir::read(file), postfix->hostName()));
        // Deliveries may finish in any order, so both sides are sorted before they are compared.
        std::sort(stored.begin(), stored.end());
        std::vector<std::string> expected = messages;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(stored, expected);
    }

    // A message that was sent but left in q would go out again here and show up as a fourth copy
    // below.
    const RunResult again = run.run(flush);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("Nothing queued in q"));
    // Nothing more arrives: each message came once.
    EXPECT_EQ(dovecot->maildir(to.name).waitForMessages(4, std::chrono::seconds(1)).size(), 3u);
}

}  // namespace
}  // namespace vandra::test
