// Sending against the real servers: a Postfix on loopback that delivers into
// Dovecot mailboxes (read here as files), and dnsmasq on port 53 for direct
// delivery to a domain's exchanger. What arrives is parsed by another MIME
// implementation and compared with what was composed.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "send/DriverRun.h"
#include "servers/MailServers.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Points a client run at the test's Postfix by appending host and port to the options the test
// wrote. Port 0 stands for the ordinary SMTP port; the login test passes the port that demands a
// login. The list is taken by value, so callers can hand over a braced list and nothing of theirs
// changes.
std::vector<std::string> via(const PostfixServer& postfix, std::vector<std::string> args,
                             std::uint16_t port = 0) {
    args.push_back("-host:" + postfix.host());
    args.push_back("-port:" + std::to_string(port ? port : postfix.smtpPort()));
    return args;
}

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" is found
// twice in "aaaa". The part must not be empty, or the position would never move on.
int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++found;
    return found;
}

// The header block of a stored message (LF line ends).
std::string headerOf(const std::string& message) {
    // The + 1 keeps the line end of the last field, so a check for "\nName: value\n" can match
    // that field too. Without a blank line, npos + 1 wraps to 0 and the result is empty.
    return message.substr(0, message.find("\n\n") + 1);
}

// The parts of a message as Python's email package sees them: one line per
// part ("<depth> <type> <file name> <leaf>") and each leaf's decoded bytes.
struct Parts {
    // Holds the script's error output as well, so a script that broke off shows its reason in the
    // failed check.
    std::string outline;
    std::vector<std::string> leaves;
};

// Hands the message to the script as a file in a scratch directory of its own, apart from the
// directory of the client run under test. The script prints the outline and leaves one file per
// leaf in the same directory.
Parts parse(const std::string& message) {
    VandraRun tool;
    tool.dir().write("message.eml", message);
    const RunResult r =
        tool.runProgram({"/usr/bin/python3", sourceDir() + "/tests/compose/mime_check.py",
                         tool.dir().file("message.eml"), tool.dir().path()});
    Parts parts;
    parts.outline = r.out + r.err;
    // The files are named 0, 1, 2 and so on, so the first missing number ends the list and
    // leaves[n] is the content of file n.
    for (int leaf = 0; std::filesystem::exists(tool.dir().path() / std::to_string(leaf)); ++leaf)
        parts.leaves.push_back(tool.dir().read(std::to_string(leaf)));
    return parts;
}

// A new user's INBOX to send to, and how many messages it held at first.
struct Inbox {
    MailUser user;
    Maildir box;
    // The base for every later count: a test expects before + 1 or before + 3 messages, not a
    // fixed number.
    std::size_t before;
};

// Has to be called before the send, as it takes the message count that deliveredOne compares with.
// The name is read for the mailbox lookup before the user is moved into the result.
Inbox freshInbox(const PostfixServer& postfix) {
    MailUser user = MailServers::dovecot()->addUser();
    Maildir box = postfix.dovecot().maildir(user.name);
    const std::size_t before = box.messages().size();
    return {std::move(user), std::move(box), before};
}

// Waits for the mailbox to grow by one and returns the last file in the list. The count must match
// exactly, so a surplus message fails as well as a missing one. On failure the test goes on with
// an empty text; callers that need only the arrival ignore the result.
std::string deliveredOne(const Maildir& box, std::size_t before, const PostfixServer& postfix) {
    const auto files = box.waitForMessages(before + 1);
    if (files.size() != before + 1) {
        ADD_FAILURE() << "expected one more message in " << box.root() << "; see "
                      << postfix.logFile();
        return "";
    }
    return Maildir::read(files.back());
}

// Made for regex_match, which must cover the whole output, so any additional line fails. It has no
// room for the " (with 2 attachments)" part and fits only messages without attachments.
const std::string kSentLine = R"(Sent \d+ bytes to '[^']*' .{24}\n)";

TEST(SendServerTest, PlainMessageArrivesAsComposed) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);

    DriverRun run;
    const DriverResult r =
        run.run(via(*postfix, {"-from:Carol <carol@other.test>", "-to:" + user.address,
                               "-s:plain one", "-msg:Hello,\\r\\nworld\\r\\n.leading dot"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(kSentLine))) << r.out;

    const std::string stored = deliveredOne(box, before, *postfix);
    const std::string header = headerOf(stored);
    // The line feed in front ties each name to the start of a line, so text inside another field
    // cannot match.
    EXPECT_THAT(header, HasSubstr("\nFrom: Carol <carol@other.test>\n"));
    EXPECT_THAT(header, HasSubstr("\nTo: " + user.address + "\n"));
    EXPECT_THAT(header, HasSubstr("\nSubject: plain one\n"));
    EXPECT_THAT(header, HasSubstr("\nMIME-Version: 1.0\n"));
    EXPECT_THAT(header, HasSubstr("\nDate: "));
    const Parts parts = parse(stored);
    // One line means a single part: depth 0, no file name, and its content in leaf 0.
    EXPECT_EQ(parts.outline, "0 text/plain - 0\n");
    // ASSERT, because the next check indexes the list.
    ASSERT_EQ(parts.leaves.size(), 1u);
    // The mailbox keeps lines with LF ends.
    EXPECT_THAT(parts.leaves[0], HasSubstr("Hello,\nworld\n.leading dot"));
}

TEST(SendServerTest, TwoAttachmentsDecodeByteForByte) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);

    std::string binary;
    // Every byte value three times, 768 bytes in all, so zero bytes, lone CR and LF and bytes
    // above 127 are covered.
    for (int round = 0; round < 3; ++round)
        for (int byte = 0; byte < 256; ++byte) binary += static_cast<char>(byte);
    binary += "\r\n.\r\n";  // an end-of-data line inside the data must not end it
    const std::string text = "first line\r\n.second line\r\nthird line\r\n";
    DriverRun run;
    run.dir().write("data.bin", binary);
    run.dir().write("notes.txt", text);
    const DriverResult r = run.run(
        via(*postfix, {"-from:carol@other.test", "-to:" + user.address, "-s:two attachments",
                       "-msg:see the files", "-a:data.bin", "-a:notes.txt"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" (with 2 attachments) to '" + user.address + "'"));

    const Parts parts = parse(deliveredOne(box, before, *postfix));
    EXPECT_THAT(parts.outline, Not(HasSubstr("DEFECT")));
    EXPECT_THAT(parts.outline, HasSubstr(" data.bin "));
    EXPECT_THAT(parts.outline, HasSubstr(" notes.txt "));
    // The text comes first, then the attachments in the order of their options: leaf 1 is data.bin
    // and leaf 2 is notes.txt.
    ASSERT_EQ(parts.leaves.size(), 3u) << parts.outline;
    EXPECT_THAT(parts.leaves[0], HasSubstr("see the files"));
    // The mailbox rewrites CR LF in what it stores, so the binary data can only come back equal if
    // it travelled encoded.
    EXPECT_EQ(parts.leaves[1], binary);
    // Text travels in the canonical CR LF form; the mailbox stores LF ends.
    EXPECT_EQ(parts.leaves[2], std::regex_replace(text, std::regex("\r\n"), "\n"));
}

TEST(SendServerTest, ToCcAndBccEachGetOneCopyAndBccStaysHidden) {
    NEED_POSTFIX(postfix);
    DovecotServer* dovecot = MailServers::dovecot();
    const MailUser to = dovecot->addUser(), cc = dovecot->addUser(), bcc = dovecot->addUser();
    // Pointers to the three users, so that the loop below can tell the Bcc user by address
    // comparison. The order is shared with the counts in before.
    const MailUser* users[] = {&to, &cc, &bcc};
    std::vector<std::size_t> before;
    for (const MailUser* u : users) before.push_back(dovecot->maildir(u->name).messages().size());

    DriverRun run;
    const DriverResult r =
        run.run(via(*postfix, {"-from:carol@other.test", "-to:" + to.address, "-cc:" + cc.address,
                               "-bcc:" + bcc.address, "-s:three ways", "-msg:hello all"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(users[i]->name);
        // The same expectations run on all three copies: each recipient sees the same To and Cc,
        // whichever list brought the message.
        const std::string stored =
            deliveredOne(dovecot->maildir(users[i]->name), before[i], *postfix);
        const std::string header = headerOf(stored);
        EXPECT_THAT(header, HasSubstr("\nTo: " + to.address + "\n"));
        EXPECT_THAT(header, HasSubstr("\nCc: " + cc.address + "\n"));
        EXPECT_THAT(header, Not(HasSubstr("Bcc")));
        // Only the Bcc recipient's own delivery note names it.
        if (users[i] != &bcc) {
            EXPECT_THAT(stored, Not(HasSubstr(bcc.address)));
        }
    }
    std::this_thread::sleep_for(500ms);  // a second copy would have arrived by now
    // Counts again after the pause, since deliveredOne returns as soon as the first copy is there
    // and would miss a late duplicate.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(dovecot->maildir(users[i]->name).messages().size(), before[i] + 1);
}

TEST(SendServerTest, CountThreeDeliversThreeTimes) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);

    DriverRun run;
    const DriverResult r = run.run(via(*postfix, {"-from:carol@other.test", "-to:" + user.address,
                                                  "-s:thrice", "-msg:again", "-cnt:3"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The pattern three times over must match the whole output: one line per copy, no more and no
    // fewer.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(kSentLine + kSentLine + kSentLine))) << r.out;
    EXPECT_EQ(box.waitForMessages(before + 3).size(), before + 3);
}

// This Postfix runs no queue for anybody (it keeps no fast-flush domains):
// its refusal of ETRN is a failure with the server's line.
TEST(SendServerTest, ARefusedQueueRunFails) {
    NEED_POSTFIX(postfix);
    DriverRun run;
    // No sender, recipient or text is given: the run consists of the queue request alone. Either
    // of two reply codes, 458 or 459, is accepted.
    const DriverResult r = run.run(via(*postfix, {"-etrn:example.net"}));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^Could not request a queue run for example.net: Status: 45[89] ")))
        << r.err;
}

TEST(SendServerTest, LogsInThroughSasl) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);

    DriverRun run;
    // This run must be the only one of the three that delivers. The two after it aim at the same
    // mailbox, and the last count shows that they added nothing.
    const DriverResult r =
        run.run(via(*postfix,
                    {"-from:" + user.address, "-to:" + user.address, "-s:with login",
                     "-msg:logged in", "-user:" + user.name, "-pass:" + user.password},
                    postfix->smtpAuthPort()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    deliveredOne(box, before, *postfix);

    // A wrong password: the server's refusal, nothing sent.
    const DriverResult wrong = run.run(via(*postfix,
                                           {"-from:" + user.address, "-to:" + user.address,
                                            "-msg:never", "-user:" + user.name, "-pass:wrong"},
                                           postfix->smtpAuthPort()));
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_THAT(wrong.err, ::testing::StartsWith("Could not log in: Status: 535 "));
    EXPECT_THAT(wrong.err, HasSubstr("(at AUTH)"));
    // Without a login this port refuses the recipient.
    const DriverResult none =
        run.run(via(*postfix, {"-from:" + user.address, "-to:" + user.address, "-msg:never"},
                    postfix->smtpAuthPort()));
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.err, HasSubstr("Status: 554 5.7.1"));
    std::this_thread::sleep_for(300ms);
    // Still one more than at the start: the message from the first run, and nothing from the two
    // refused ones.
    EXPECT_EQ(box.messages().size(), before + 1);
}

TEST(SendServerTest, TlsByStarttlsAndFromTheStart) {
    NEED_POSTFIX(postfix);
    const MailUser user = MailServers::dovecot()->addUser();
    const Maildir box = postfix->dovecot().maildir(user.name);
    ::setenv("SSL_CERT_FILE", postfix->caFile().c_str(), 1);
    // "-ssl" sets the SMTPS port after "-port:" has been taken, so the
    // configuration file names the port for it.
    const struct {
        std::vector<std::string> args;
        // Content of the file that "-config" reads; empty for STARTTLS, where the port comes from
        // the command line.
        std::string config;
    } cases[] = {
        {{"-tls", "-port:" + std::to_string(postfix->smtpPort())}, ""},
        {{"-ssl", "-config", "-user:" + user.name, "-pass:" + user.password},
         "SMTP_PORT " + std::to_string(postfix->smtpsPort()) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Both cases deliver into one mailbox, so the base count is taken anew in each round.
        const std::size_t before = box.messages().size();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-host:" + postfix->host(), "-from:" + user.address,
                                 "-to:" + user.address, "-msg:secret"});
        DriverRun run;
        run.dir().write("vandra.txt", c.config);
        const DriverResult r = run.run(args);
        // EXPECT and not ASSERT: leaving the test here would skip the unsetenv below and keep the
        // test CA in the environment of the tests that follow.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Postfix writes this protocol name into its Received line when the session ran over TLS,
        // so the server itself confirms the encryption.
        EXPECT_THAT(deliveredOne(box, before, *postfix), HasSubstr("with ESMTPS"));
    }
    ::unsetenv("SSL_CERT_FILE");
    // Without the test CA the server's certificate is not trusted: nothing is sent.
    DriverRun run;
    // The same "-tls" that worked in the loop, now without SSL_CERT_FILE, so only the missing CA
    // can turn it into a failure.
    const DriverResult r =
        run.run(via(*postfix, {"-tls", "-from:" + user.address, "-to:" + user.address, "-msg:x"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::MatchesRegex("Could not connect to server: .*\nStatus: TLS "
                                               "failed: .*certificate.*\n"));
}

// Postfix announces its size limit (10240000 bytes): a message within it
// declares its size in MAIL FROM and arrives; a larger one is refused before
// MAIL FROM, so nothing of it is uploaded, and "-rm" keeps its file.
TEST(SendServerTest, SizeIsDeclaredAndAMessageOverTheLimitIsNeverUploaded) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);

    DriverRun run;
    run.dir().write("small.bin", std::string(1000, 's'));
    const DriverResult small =
        run.run(via(*postfix, {"-from:carol@other.test", "-to:" + user.address, "-msg:small one",
                               "-a:small.bin", "-v"}));
    ASSERT_EQ(small.exitCode, 0) << small.err;
    // 1009 is the 9 bytes of "small one" plus the 1000 bytes of the attachment; header and
    // encoding are not counted. The "250 " on the next line shows that the server took the
    // declaration.
    EXPECT_THAT(small.out, HasSubstr("MAIL FROM:<carol@other.test> SIZE=1009\n250 "));
    EXPECT_THAT(deliveredOne(box, before, *postfix), HasSubstr("small one"));

    // The file alone equals the limit exactly. The 7 bytes of "too big" lift the sum to 10240007,
    // the number in the expected message.
    run.dir().write("large.bin", std::string(10240000, 'l'));
    const DriverResult large =
        run.run(via(*postfix, {"-from:carol@other.test", "-to:" + user.address, "-msg:too big",
                               "-a:large.bin", "-rm", "-v"}));
    EXPECT_EQ(large.exitCode, 1);
    EXPECT_EQ(large.err,
              "Could not send:  error= -1\n"
              "Status: the message is too large for the server: at least 10240007 bytes, its "
              "SIZE limit is 10240000 bytes (at MAIL FROM)\n");
    // Shows that the dialogue reached the server's announcement. Without this, the missing MAIL
    // FROM below could also come from a connection that never got that far.
    EXPECT_THAT(large.out, HasSubstr("250-SIZE 10240000"));
    EXPECT_THAT(large.out, Not(HasSubstr("MAIL FROM")));
    EXPECT_THAT(large.out, Not(HasSubstr("DATA")));
    EXPECT_TRUE(std::filesystem::exists(run.dir().file("large.bin")));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(box.messages().size(), before + 1);
}

TEST(SendServerTest, RefusedRecipientEndsTheSendUnlessNs) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);
    // The unknown recipient stands first, so the good one is reached only by a client that goes on
    // after the refusal.
    const std::string to = "-to:" + PostfixServer::unknownRecipient() + ", " + user.address;

    DriverRun run;
    const DriverResult refused =
        run.run(via(*postfix, {"-from:carol@other.test", to, "-msg:not sent"}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err,
                ::testing::MatchesRegex("Could not send:  error= -1\nStatus: 550 5\\.1\\.1 .*\n"));

    // The same two recipients with "-ns": the refusal no longer ends the run, and the good
    // recipient gets the message.
    const DriverResult onward =
        run.run(via(*postfix, {"-from:carol@other.test", to, "-msg:sent anyway", "-ns"}));
    EXPECT_EQ(onward.exitCode, 0) << onward.err;
    EXPECT_THAT(Maildir::read(box.waitForMessages(before + 1).back()), HasSubstr("sent anyway"));
    std::this_thread::sleep_for(300ms);
    // One message after two runs: the first, refused run delivered nothing to the good recipient
    // either.
    EXPECT_EQ(box.messages().size(), before + 1);
}

// A mail server stand-in on one loopback address and port that turns every
// connection away with a 421 greeting, counting them.
class BusyServer {
public:
    // Does not throw when the port cannot be had; the outcome is kept in ok(), which the tests
    // check before they rely on the server.
    BusyServer(const std::string& address, std::uint16_t port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a new server bind the same address and port while connections of an earlier one are
        // still in TIME_WAIT.
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              ::listen(listener_, 8) == 0;
        // Starts last, once the socket is listening, so a client that connects right after
        // construction is already queued. If the setup failed there is no thread, and the
        // destructor skips the join.
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // socket closed, so serve() never polls a closed descriptor.
    ~BusyServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    bool ok() const { return ok_; }
    int accepted() const { return accepted_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms limit makes the loop look at stop_ again even when nobody connects, so the
            // destructor waits about that long at most.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Counted before the greeting goes out, so a client that has seen the 421 is already
            // included in accepted().
            ++accepted_;
            static const char kBusy[] = "421 busy\r\n";
            (void)!::send(client, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }
    int listener_ = -1;
    bool ok_ = false;
    // Atomic, as the test's thread and the serving thread both use the flag and the counter below.
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Records that the shared name server does not have: a domain whose better
// exchanger is the Postfix, one with an address record only (answered to the
// ANY question, as a server that is not authoritative for it does), and one
// whose only exchanger refuses connections.
DnsmasqServer* ownDns() {
    // One server for all tests of the process: the statics are set up at the first call and later
    // calls return the same pointer. error and unavailable come first because start() receives
    // both.
    static std::string error;
    static bool unavailable = false;
    // The worse exchanger of better.test is listed first, so a client that ignored the preference
    // numbers could pick it. The "local=" entries keep dnsmasq from forwarding questions about
    // these domains to another server.
    static std::unique_ptr<DnsmasqServer> server = DnsmasqServer::start(
        error, unavailable,
        {"mx-host=better.test,127.0.0.6,20", "mx-host=better.test,127.0.0.1,10",
         "local=/better.test/", "host-record=aonly.test,127.0.0.1", "local=/aonly.test/",
         "mx-host=dead.test,127.0.0.7,10", "local=/dead.test/"});
    // Tells two causes of a null result apart: with unavailable set it is returned without a
    // failure here, otherwise the check below reports the error text.
    if (!server && unavailable) return nullptr;
    EXPECT_NE(server, nullptr) << error;
    return server.get();
}

TEST(SendDnsTest, NextExchangerAfterOneThatFailsEachAttempt) {
    NEED_POSTFIX(postfix);
    NEED_DNS(dns);
    const std::string port = std::to_string(postfix->smtpPort());
    // The same route with two kinds of failure: one exchanger that accepts and turns the client
    // away, and one where nothing listens.
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy first exchanger" : "refusing first exchanger");
        // loop.test: MX 10 127.0.0.3, MX 20 127.0.0.1 (the Postfix).
        std::unique_ptr<BusyServer> first;
        if (busy) {
            // Uses Postfix's port number on another loopback address, since "-port:" applies to
            // both exchangers. It lives for this round only, so in the second round the address
            // refuses connections.
            first = std::make_unique<BusyServer>("127.0.0.3", postfix->smtpPort());
            ASSERT_TRUE(first->ok());
        }
        const Maildir box = postfix->catchAll();
        const std::size_t before = box.messages().size();
        DriverRun run;
        const DriverResult r =
            run.run({"-mx", "-host:" + dns->address(), "-port:" + port, "-retries:2",
                     "-from:carol@other.test", "-to:dora@loop.test", "-s:via mx", "-msg:hi"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("[" + dns->address() + "] MX/A server (10) = '127.0.0.3'\n"));
        EXPECT_THAT(r.out, HasSubstr("[" + dns->address() + "] MX/A server (20) = '127.0.0.1'\n"));
        // The busy server's own line says why, and at which step.
        EXPECT_EQ(r.err,
                  "Could not connect to server: 127.0.0.3:" + port + ", error= " +
                      (busy ? "-1\nStatus: 421 busy (at greeting)" : "-111 (connection refused)") +
                      "\n");
        if (busy) {
            // "-retries:2" means two attempts after the first, so 1 + 2 = 3 connections before the
            // client moves on to the next exchanger.
            EXPECT_EQ(first->accepted(), 3);  // 1 + retries
        }
        EXPECT_THAT(Maildir::read(box.waitForMessages(before + 1).back()),
                    HasSubstr("Subject: via mx"));
    }
}

TEST(SendDnsTest, BetterExchangerFirstAndAddressFromTheAnyAnswer) {
    NEED_POSTFIX(postfix);
    NEED_DNS(shared);
    DnsmasqServer* dns = ownDns();
    ASSERT_NE(dns, nullptr);
    // Stands at the exchanger with preference 20. It would turn a client away, but its real use is
    // the count at the end.
    BusyServer worse("127.0.0.6", postfix->smtpPort());
    ASSERT_TRUE(worse.ok());
    const struct {
        const char* to;
        // The number in brackets is the MX preference. For a domain that has only an address
        // record the program prints 65535, the largest 16-bit value.
        const char* found;
    } cases[] = {
        {"-to:eve@better.test", "MX/A server (10) = '127.0.0.1'"},
        {"-to:eve@aonly.test", "MX/A server (65535) = '127.0.0.1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const Maildir box = postfix->catchAll();
        const std::size_t before = box.messages().size();
        DriverRun run;
        const DriverResult r = run.run({"-mx", "-host:" + dns->address(),
                                        "-port:" + std::to_string(postfix->smtpPort()),
                                        "-from:carol@other.test", c.to, "-msg:direct"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.found));
        // Empty error output means the first exchanger tried was the right one, with no failed
        // attempt before it.
        EXPECT_EQ(r.err, "");
        deliveredOne(box, before, *postfix);
    }
    // Zero connections over both cases: the worse exchanger was not even tried.
    EXPECT_EQ(worse.accepted(), 0);
}

TEST(SendDnsTest, LookupFailures) {
    NEED_POSTFIX(postfix);
    NEED_DNS(shared);
    DnsmasqServer* own = ownDns();
    ASSERT_NE(own, nullptr);
    const std::string port = std::to_string(postfix->smtpPort());
    const struct {
        std::string server;
        std::string to;
        // The complete error output, compared for equality, so an additional line fails the case
        // too.
        std::string err;
    } cases[] = {
        {"127.0.0.99", "a@example.test",
         "Could not connect to Domain Name Server: 127.0.0.99, error= -111 (connection refused)\n"},
        {shared->address(), "a@ghost.example.test",
         "Could not get MX: ghost.example.test:, error= 1\n"},
        // The only exchanger refuses: the next lookup finds none left.
        {own->address(), "a@dead.test",
         "Could not connect to server: 127.0.0.7:" + port +
             ", error= -111 (connection refused)\nCould not get MX: dead.test:, error= 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        DriverRun run;
        const DriverResult r = run.run({"-mx", "-host:" + c.server, "-port:" + port,
                                        "-from:carol@other.test", "-to:" + c.to, "-msg:x", "-q"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(SendDnsTest, AddressLiteralAsksNoQuestion) {
    NEED_POSTFIX(postfix);
    NEED_DNS(dns);
    std::ifstream log(dns->logFile());
    // The log as it stands before the run. The name server is shared, so only the difference to
    // the later reading says something about this run.
    const std::string logBefore((std::istreambuf_iterator<char>(log)), {});

    DriverRun run;
    const DriverResult r =
        run.run({"-mx", "-host:" + dns->address(), "-port:" + std::to_string(postfix->smtpPort()),
                 "-from:carol@other.test", "-to:frank@[127.0.0.1]", "-s:literal", "-msg:direct"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(kSentLine))) << r.out;
    // The Postfix at that address took it (and, the literal naming itself,
    // keeps it for local delivery).
    std::string maillog;
    // Looks up to 50 times at intervals of 100 ms, about 5 seconds in all. The file is opened
    // again each time to see what Postfix has added.
    for (int i = 0; i < 50 && maillog.find("frank@[127.0.0.1]") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream file(postfix->logFile());
        maillog.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_THAT(maillog, HasSubstr("to=<frank@[127.0.0.1]>"));
    std::this_thread::sleep_for(200ms);  // a query would be logged by now
    std::ifstream again(dns->logFile());
    const std::string logAfter((std::istreambuf_iterator<char>(again)), {});
    // Equal counts mean that no question reached the server in between, neither in its ordinary
    // log lines nor in those for its own zones.
    EXPECT_EQ(count(logAfter, "query["), count(logBefore, "query["));
    EXPECT_EQ(count(logAfter, "auth["), count(logBefore, "auth["));
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

// What Python's email package with its default policy reads from a stored
// message: the From and To addresses (display name and address apart) and
// the file name of every attachment.
std::string readBack(const std::string& message) {
    // repr puts quotes around each value, so stray spaces or quote characters become visible and
    // the tests can compare exact text. Every attachment name gets a line of its own.
    static const char kScript[] = R"(import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for field in ('From', 'To'):
    for a in m[field].addresses:
        print(field, repr(a.display_name), repr(a.addr_spec))
for part in m.walk():
    if part.get_filename():
        print('file', repr(part.get_filename()))
)";
    VandraRun tool;
    tool.dir().write("message.eml", message);
    tool.dir().write("read.py", kScript);
    const RunResult r = tool.runProgram(
        {"/usr/bin/python3", tool.dir().file("read.py"), tool.dir().file("message.eml")});
    // Errors are added to the result, so a header the script cannot read shows its traceback in
    // the failed check.
    return r.out + r.err;
}

TEST(SendServerTest, EveryBodyPathGoesOutWithCrLfLineEnds) {
    // This server refuses a bare line feed in DATA and disconnects.
    NEED_POSTFIX(postfix);
    const MailUser user = MailServers::dovecot()->addUser();
    const Maildir box = postfix->dovecot().maildir(user.name);
    std::string binary;
    for (int byte = 0; byte < 256; ++byte) binary += static_cast<char>(byte);
    // A lone dot between bare line feeds: sent without encoding, it would meet the server's
    // refusal or change the data.
    binary += "\n.\n";
    // Lines with no dot, one dot and two dots at the start, so a dot doubled too often or not at
    // all shows up in the comparison.
    const std::string lines = "one\n.two\n..three\n";
    const struct {
        std::vector<std::string> args;
        std::string body;  // as the mailbox stores it (LF ends)
        // True where the case attaches lines.txt as well, which makes three leaves instead of two.
        bool withText;
    } cases[] = {
        {{"-msg:a\\nb\\n.dot"}, "a\nb\n.dot", false},
        {{"-qp:0", "-msg:a\\n.b", "-a:lines.txt"}, "a\n.b", true},
        {{"-8", "-msg:a\\n.b", "-a:lines.txt"}, "a\n.b", true},
        {{"-uue", "-msg:a\\n.b", "-a:lines.txt"}, "a\n.b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::size_t before = box.messages().size();
        DriverRun run;
        run.dir().write("data.bin", binary);
        run.dir().write("lines.txt", lines);
        std::vector<std::string> args = {"-from:carol@other.test", "-to:" + user.address,
                                         "-s:line ends", "-a:data.bin"};
        // The case's options follow "-a:data.bin", so the binary file is leaf 1 in each case and
        // lines.txt, where attached, is leaf 2.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const DriverResult r = run.run(via(*postfix, args));
        ASSERT_EQ(r.exitCode, 0) << r.err << postfix->logFile();
        const Parts parts = parse(deliveredOne(box, before, *postfix));
        EXPECT_THAT(parts.outline, Not(HasSubstr("DEFECT")));
        ASSERT_EQ(parts.leaves.size(), c.withText ? 3u : 2u) << parts.outline;
        // A substring check, as the stored body may end with a line end that the option did not
        // contain.
        EXPECT_THAT(parts.leaves[0], HasSubstr(c.body));
        EXPECT_EQ(parts.leaves[1], binary);
        // Text keeps its lines, and no dot is added or lost.
        if (c.withText) {
            EXPECT_EQ(parts.leaves[2], lines);
        }
    }
}

TEST(SendServerTest, NamesAndFileNamesReadBackAsWritten) {
    NEED_POSTFIX(postfix);
    const auto [user, box, before] = freshInbox(*postfix);
    DriverRun run;
    // A double quote is legal in a file name here but delimits the name in a MIME header, so it
    // has to be escaped on the way and restored by the reader.
    run.dir().write("q\"uote.txt", "quoted name\n");
    // The comma inside the quoted display name must not split the recipient into two. In the
    // literals, a \x escape takes in every hex digit that follows; the letters after these, r and
    // l, are none.
    const DriverResult r =
        run.run(via(*postfix, {"-from:J\xc3\xb6rg M\xc3\xbcller <joerg@other.test>",
                               "-to:\"M\xc3\xbcller, Anna\" <" + user.address + ">",
                               "-charset:utf-8", "-s:names", "-msg:hi", "-a:q\"uote.txt"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string seen = readBack(deliveredOne(box, before, *postfix));
    // The names must come back decoded, with the quotes around "-to:" gone from the name and the
    // address kept apart from it.
    EXPECT_THAT(seen, HasSubstr("From 'J\xc3\xb6rg M\xc3\xbcller' 'joerg@other.test'\n"));
    EXPECT_THAT(seen, HasSubstr("To 'M\xc3\xbcller, Anna' '" + user.address + "'\n"));
    EXPECT_THAT(seen, HasSubstr("file 'q\"uote.txt'\n"));
}

}  // namespace
}  // namespace vandra::test
