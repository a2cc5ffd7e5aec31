// A mailing list with its file server, run as a cron job would run it: the
// list's mailbox in Dovecot read over POP3, requests and posts arriving
// through Postfix, the answers and copies sent back through Postfix, a real
// bounce from Postfix for a subscriber that does not exist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "servers/MimeCheck.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Postfix takes any user<N> of example.test; Dovecot knows only the first
// thousand, so delivery to this one fails after Postfix accepted it.
const char kDeadSubscriber[] = "user99999@example.test";

// Relies on the listing being oldest first: with before = 2 and more = 1 it waits for three files
// and returns the third. The count check does not stop the test, so callers assert the size before
// they index.
std::vector<std::filesystem::path> newSince(const Maildir& box, std::size_t before,
                                            std::size_t more) {
    std::vector<std::filesystem::path> files = box.waitForMessages(before + more);
    EXPECT_EQ(files.size(), before + more) << "in " << box.root();
    // With fewer files than before, the start iterator would lie past the end.
    if (files.size() < before) return {};
    return std::vector<std::filesystem::path>(files.begin() + static_cast<long>(before),
                                              files.end());
}

// The one stored message whose header holds the line, or empty.
std::string withHeaderLine(const std::vector<std::filesystem::path>& files,
                           const std::string& line) {
    for (const auto& file : files) {
        const std::string text = Maildir::read(file);
        // The header ends at the first empty line, found as "\n\n" because the servers store LF
        // line ends. The line is matched with a line end on both sides, so a longer line that
        // merely contains it does not count.
        if (text.substr(0, text.find("\n\n")).find("\n" + line + "\n") != std::string::npos)
            return text;
    }
    return "";
}

class ListScenario {
public:
    ListScenario(PostfixServer& postfix, DovecotServer& dovecot)
        : postfix_(postfix), dovecot_(dovecot), list(dovecot.addUser()) {
        // The list begins with the dead subscriber alone; a test that wants other members
        // overwrites the file before its first run.
        robot_.dir().write("members.txt", std::string(kDeadSubscriber) + "\n");
        useSmtpPort(postfix.smtpPort());
    }

    void useSmtpPort(int port) {
        robot_.dir().write("vandra.txt", "SMTP_PORT " + std::to_string(port) + "\nPOP3_PORT " +
                                             std::to_string(dovecot_.pop3Port()) + "\nIMAP_PORT " +
                                             std::to_string(dovecot_.imapPort()) + "\n");
    }

    // One run of the list robot over its mailbox.
    RunResult serve(const MailUser& owner, const std::vector<std::string>& more = {}) const {
        return robot_.run(arguments(owner, more));
    }
    // The same run under another program (args[0]), which starts vandra.
    RunResult serveUnder(std::vector<std::string> program, const MailUser& owner) const {
        program.push_back(vandraBinary());
        for (const std::string& arg : arguments(owner, {})) program.push_back(arg);
        return robot_.runProgram(program);
    }
    std::vector<std::string> arguments(const MailUser& owner,
                                       const std::vector<std::string>& more) const {
        std::vector<std::string> args = {"-config",
                                         "-host:127.0.0.1",
                                         "-user:" + list.name,
                                         "-pass:" + list.password,
                                         "-tolist:members.txt",
                                         "-listserv:" + list.address,
                                         "-owner:" + owner.address,
                                         "-fetch:files",
                                         "-rm"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // A message from a person to the list, through Postfix.
    void mail(const MailUser& from, const std::string& subject,
              std::vector<std::string> more = {}) const {
        VandraRun person;
        for (const auto& [name, content] : files_) person.dir().write(name, content);
        std::vector<std::string> args = {
            "-host:127.0.0.1",       "-port:" + std::to_string(postfix_.smtpPort()),
            "-from:" + from.address, "-to:" + list.address,
            "-s:" + subject,         "-msg:a line of text"};
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = person.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // A message as it stands, straight into the list's mailbox.
    void store(const std::string& message) const {
        std::string error;
        EXPECT_FALSE(dovecot_.deliver(list.name, message, error).empty()) << error;
    }
    void give(const std::string& name, const std::string& content) {
        files_.emplace_back(name, content);
    }

    Maildir box(const MailUser& user) const { return dovecot_.maildir(user.name); }
    // The lines of the list file. Requests that reach the mailbox together
    // may be stored in either order, and so may their subscribers.
    std::vector<std::string> members() {
        std::vector<std::string> lines;
        std::istringstream in(robot_.dir().read("members.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    TempDir& robotDir() { return robot_.dir(); }

private:
    // Both servers are borrowed and must outlive the scenario; MailServers keeps them until the
    // program ends.
    PostfixServer& postfix_;
    DovecotServer& dovecot_;
    VandraRun robot_;
    std::vector<std::pair<std::string, std::string>> files_;

public:
    // A fresh mailbox for each scenario, so the exact message counts in one test are not disturbed
    // by another.
    const MailUser list;
};

// The servers and the people of a list's tests, each person with a mailbox
// of their own: two who write to the list and the list's owner.
class MailingListServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        postfix = MailServers::postfix();
        ASSERT_NE(postfix, nullptr) << MailServers::problem();
        dovecot = MailServers::dovecot();
        ann = dovecot->addUser();
        bob = dovecot->addUser();
        owner = dovecot->addUser();
    }

    PostfixServer* postfix = nullptr;
    DovecotServer* dovecot = nullptr;
    MailUser ann;
    MailUser bob;
    MailUser owner;
};

TEST_F(MailingListServerTest, SubscribersPostersBouncesAndTheFileServer) {
    ListScenario s(*postfix, *dovecot);
    std::string attachment;
    for (int i = 0; i < 3000; ++i) attachment += static_cast<char>(i * 7 % 256);
    s.give("minutes.bin", attachment);
    s.robotDir().write("files/notes.txt", "the notes\nof the meeting\n");

    // Two people subscribe by mail.
    s.mail(ann, "subscribe");
    s.mail(bob, "Subscribe");
    ASSERT_EQ(s.box(s.list).waitForMessages(2).size(), 2u);
    std::size_t annHas = s.box(ann).messages().size();
    std::size_t bobHas = s.box(bob).messages().size();
    RunResult r = s.serve(owner);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(s.list.name + "/subscribe: " + ann.address + "\n"));
    EXPECT_THAT(r.out, HasSubstr(s.list.name + "/subscribe: " + bob.address + "\n"));
    EXPECT_THAT(s.members(), UnorderedElementsAre(kDeadSubscriber, ann.address, bob.address));
    EXPECT_TRUE(s.box(s.list).messages().empty());
    for (const auto& [user, before] : {std::pair(ann, annHas), std::pair(bob, bobHas)}) {
        const auto files = newSince(s.box(user), before, 1);
        ASSERT_EQ(files.size(), 1u);
        const std::string reply = Maildir::read(files[0]);
        EXPECT_THAT(reply, HasSubstr("\nSubject: RE: subscribe\n"));
        EXPECT_THAT(reply, HasSubstr("\nFrom: " + s.list.address + "\n"));
        const MimeParts parts = MimeCheck::parse(reply);
        ASSERT_EQ(parts.leaves.size(), 1u) << parts.outline;
        EXPECT_THAT(parts.leaves[0], HasSubstr("reply to this message with a subject of just "
                                               "'unsubscribe'"));
    }

    // A post with an attachment reaches every subscriber once; the dead
    // subscriber's bounce comes back to the list.
    annHas = s.box(ann).messages().size();
    bobHas = s.box(bob).messages().size();
    s.mail(ann, "Minutes of the meeting", {"-a:minutes.bin"});
    ASSERT_EQ(s.box(s.list).waitForMessages(1).size(), 1u);
    r = s.serve(owner);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/distribution: " + ann.address + " (Minutes of the meeting)"));
    const auto bounce = s.box(s.list).waitForMessages(1);
    ASSERT_EQ(bounce.size(), 1u) << "no bounce; see " << postfix->logFile();
    EXPECT_THAT(Maildir::read(bounce[0]),
                HasSubstr("Final-Recipient: rfc822; " + std::string(kDeadSubscriber)));
    for (const auto& [user, before] : {std::pair(ann, annHas), std::pair(bob, bobHas)}) {
        // The bounce is there, so Postfix is done with the copies: one each.
        const auto files = newSince(s.box(user), before, 1);
        ASSERT_EQ(s.box(user).messages().size(), before + 1);
        ASSERT_EQ(files.size(), 1u);
        const std::string copy = Maildir::read(files[0]);
        const std::string header = copy.substr(0, copy.find("\n\n"));
        EXPECT_THAT(header, HasSubstr("\nSubject: Minutes of the meeting\n"));
        EXPECT_THAT(header, HasSubstr("\nReply-To: " + s.list.address + "\n"));
        EXPECT_THAT(header, Not(HasSubstr("Bcc")));
        EXPECT_THAT(header, Not(HasSubstr(bob.address + ",")));
        const MimeParts parts = MimeCheck::parse(copy);
        EXPECT_THAT(parts.outline, Not(HasSubstr("DEFECT")));
        EXPECT_THAT(parts.outline, HasSubstr(" minutes.bin "));
        ASSERT_FALSE(parts.leaves.empty()) << parts.outline;
        EXPECT_EQ(parts.leaves.back(), attachment) << parts.outline;
    }

    // The bounce, an unsubscription and two file requests in one run.
    annHas = s.box(ann).messages().size();
    bobHas = s.box(bob).messages().size();
    s.mail(bob, "unsubscribe");
    s.mail(ann, "fetch index");
    s.mail(ann, "get notes.txt");
    ASSERT_EQ(s.box(s.list).waitForMessages(4).size(), 4u);
    r = s.serve(owner);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/undelivered (unsubscribed): " + std::string(kDeadSubscriber)));
    EXPECT_THAT(s.members(), UnorderedElementsAre("#" + std::string(kDeadSubscriber), ann.address,
                                                  "#" + bob.address));
    EXPECT_TRUE(s.box(s.list).messages().empty());
    const auto bobFiles = newSince(s.box(bob), bobHas, 1);
    EXPECT_NE(withHeaderLine(bobFiles, "Subject: RE: unsubscribe"), "");
    const auto annFiles = newSince(s.box(ann), annHas, 2);
    const std::string index = withHeaderLine(annFiles, "Subject: RE: fetch index");
    EXPECT_THAT(index, HasSubstr("FILE INDEX:"));
    EXPECT_THAT(index, HasSubstr("notes.txt ...."));
    const std::string fetched = withHeaderLine(annFiles, "Subject: RE: get notes.txt");
    const MimeParts parts = MimeCheck::parse(fetched);
    ASSERT_EQ(parts.leaves.size(), 2u) << parts.outline;
    EXPECT_THAT(parts.leaves[0], HasSubstr("OK - 'notes.txt'"));
    EXPECT_EQ(parts.leaves[1], "the notes\nof the meeting\n");

    // The mail server is away: the post stays in the list's mailbox.
    s.mail(ann, "Next meeting");
    ASSERT_EQ(s.box(s.list).waitForMessages(1).size(), 1u);
    s.useSmtpPort(1);
    r = s.serve(owner);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Could not connect to server: 127.0.0.1:1, error= "));
    EXPECT_EQ(s.box(s.list).messages().size(), 1u);
    EXPECT_THAT(s.members(), UnorderedElementsAre("#" + std::string(kDeadSubscriber), ann.address,
                                                  "#" + bob.address));
}

// A full disk at the moment the changed list would take its place (strace
// fails every rename with ENOSPC): the subscription stays in the mailbox,
// unconfirmed, and the next run, which can save the list, serves it.
TEST_F(MailingListServerTest, RequestsStayOnTheServerUntilTheListIsSaved) {
    ListScenario s(*postfix, *dovecot);

    s.mail(ann, "subscribe");
    ASSERT_EQ(s.box(s.list).waitForMessages(1).size(), 1u);
    RunResult r = s.serveUnder(
        {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
         "-e", "inject=rename,renameat,renameat2:error=ENOSPC"},
        owner);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Could not write list file"));
    EXPECT_THAT(r.out, Not(HasSubstr("Sent "))) << "a confirmation of a change that was lost";
    EXPECT_EQ(s.box(s.list).messages().size(), 1u);
    EXPECT_THAT(s.members(), UnorderedElementsAre(kDeadSubscriber));

    r = s.serve(owner);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/subscribe: " + ann.address + "\n"));
    EXPECT_THAT(s.members(), UnorderedElementsAre(kDeadSubscriber, ann.address));
    EXPECT_TRUE(s.box(s.list).messages().empty());
    const auto files = s.box(ann).waitForMessages(1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(Maildir::read(files[0]), HasSubstr("\nSubject: RE: subscribe\n"));
}

// The list's mailbox read over IMAP, its answers and copies sent over SMTP.
// Copies carry the list's marks; the list is one of its own subscribers, so
// its copy comes back, and is not sent again. A request naming several
// senders is answered once, to the first; a machine's request is not
// answered at all.
TEST_F(MailingListServerTest, AnImapListMarksItsCopiesAndAnswersOnePerson) {
    ListScenario s(*postfix, *dovecot);
    s.robotDir().write("members.txt", ann.address + "\n" + s.list.address + "\n");
    s.robotDir().write("files/notes.txt", "the notes\n");
    const std::vector<std::string> imap = {"-imap", "-purge"};

    s.mail(ann, "News of the day");
    ASSERT_EQ(s.box(s.list).waitForMessages(1).size(), 1u);
    RunResult r = s.serve(owner, imap);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/distribution: " + ann.address + " (News of the day)"));
    const auto copies = s.box(ann).waitForMessages(1);
    ASSERT_EQ(copies.size(), 1u) << "see " << postfix->logFile();
    const std::string copy = Maildir::read(copies[0]);
    const std::string header = copy.substr(0, copy.find("\n\n"));
    std::string id = s.list.address;
    id[id.find('@')] = '.';
    EXPECT_THAT(header, HasSubstr("\nList-Id: <" + id + ">\n"));
    EXPECT_THAT(header, HasSubstr("\nX-Loop: " + s.list.address + "\n"));
    EXPECT_THAT(header, HasSubstr("\nPrecedence: list\n"));

    // The list's own copy is back in its mailbox.
    ASSERT_EQ(s.box(s.list).waitForMessages(1).size(), 1u) << "see " << postfix->logFile();
    r = s.serve(owner, imap);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/loop (ignored): " + ann.address + " (News of the day)"));
    EXPECT_THAT(r.out, Not(HasSubstr("/distribution: ")));
    EXPECT_THAT(r.out, Not(HasSubstr("Sent ")));
    EXPECT_TRUE(s.box(s.list).messages().empty());

    const std::size_t annHas = s.box(ann).messages().size();
    s.store("From: " + ann.address + ", " + bob.address + ", " + owner.address +
            "\r\nTo: " + s.list.address + "\r\nSubject: get notes.txt\r\n\r\nplease\r\n");
    s.store("From: " + bob.address + "\r\nTo: " + s.list.address +
            "\r\nAuto-Submitted: auto-replied\r\nSubject: subscribe\r\n\r\naway\r\n");
    r = s.serve(owner, imap);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/fetch: OK - 'notes.txt'"));
    EXPECT_THAT(r.out, HasSubstr("to '" + ann.address + "'")) << "one sender is answered";
    EXPECT_THAT(r.out, HasSubstr("/subscribe (ignored, automatic message): " + bob.address));
    EXPECT_THAT(s.members(), UnorderedElementsAre(ann.address, s.list.address));
    EXPECT_TRUE(s.box(s.list).messages().empty());
    const auto files = newSince(s.box(ann), annHas, 1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(Maildir::read(files[0]), HasSubstr("\nSubject: RE: get notes.txt\n"));
}

// A post far beyond what the robot keeps in memory: a long text and a
// binary attachment of some megabytes reach every subscriber whole, and
// with "-noatt" the long text goes out with its "Attachment deleted:" line.
TEST_F(MailingListServerTest, ALargePostReachesEverySubscriberWhole) {
    ListScenario s(*postfix, *dovecot);
    s.robotDir().write("members.txt", ann.address + "\n" + bob.address + "\n");
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += (i % 100 == 0 ? ".line " : "line ") + std::to_string(i) + " of the long text\n";
    std::string data(3u << 20, '\0');
    std::uint32_t state = 7;
    for (char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    s.give("text.txt", text);
    s.give("big.bin", data);

    for (const bool keepAttachments : {true, false}) {
        const std::size_t annHas = s.box(ann).messages().size();
        const std::size_t bobHas = s.box(bob).messages().size();
        s.mail(ann, "Large post", {"-file:text.txt", "-a:big.bin"});
        ASSERT_EQ(s.box(s.list).waitForMessages(1).size(), 1u);
        const RunResult r = keepAttachments ? s.serve(owner) : s.serve(owner, {"-noatt"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("/distribution: " + ann.address + " (Large post)"));
        EXPECT_TRUE(s.box(s.list).messages().empty());
        for (const auto& [user, before] : {std::pair(ann, annHas), std::pair(bob, bobHas)}) {
            const auto files = newSince(s.box(user), before, 1);
            ASSERT_EQ(files.size(), 1u);
            const MimeParts parts = MimeCheck::parse(Maildir::read(files[0]));
            EXPECT_THAT(parts.outline, Not(HasSubstr("DEFECT")));
            ASSERT_EQ(parts.leaves.size(), keepAttachments ? 2u : 1u) << parts.outline;
            if (keepAttachments) {
                EXPECT_TRUE(parts.leaves[0].find(text) != std::string::npos) << parts.outline;
                EXPECT_TRUE(parts.leaves[1] == data) << parts.outline;
            } else {
                EXPECT_TRUE(parts.leaves[0].find(text) != std::string::npos) << parts.outline;
                EXPECT_THAT(parts.leaves[0].substr(text.size()),
                            HasSubstr("Attachment deleted: big.bin"));
            }
        }
    }
}

}  // namespace
}  // namespace vandra::test
