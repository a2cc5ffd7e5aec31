// The harness's own checks: each real server answers on loopback, spoken to
// with a plain socket (LineClient), independent of vandra's protocol classes.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "servers/LineClient.h"
#include "servers/LoopbackPorts.h"
#include "servers/MailServers.h"
#include "servers/ServerProcess.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An IMAP reply arrives here as lines joined by '\n', with the tagged status last: "* BYE\na5 OK"
// gives "a5 OK". A reply without '\n' comes back whole.
std::string lastLine(const std::string& reply) {
    const std::size_t at = reply.rfind('\n');
    return at == std::string::npos ? reply : reply.substr(at + 1);
}

// A message with a subject no other test uses, and a body line that starts
// with a dot (dot-stuffed on the wire, plain in the stored file).
std::string sampleMessage(const std::string& subject, const std::string& to) {
    // The subject also becomes the left part of the Message-ID, so it must hold no blanks. Every
    // line ends in CRLF, the last one too: submit() cuts at CRLF and appends its final dot
    // directly after the message.
    return "From: carol@other.test\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           subject + "@other.test>\r\n\r\nfirst line\r\n.leading dot\r\n";
}

// ---- process and port plumbing the servers rely on

TEST(ServerPlumbing, ListenerCountSeesOwnAndWildcardListeners) {
    std::string error;
    // Only ports[0] gets a listener; ports[1] is the control that must stay at zero throughout.
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(2, error);
    ASSERT_EQ(ports.size(), 2u) << error;
    EXPECT_NE(ports[0], ports[1]);
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(ports[0]);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << address;
        ASSERT_EQ(::listen(fd, 1), 0);
        EXPECT_EQ(LoopbackPorts::listeners("127.0.0.1", ports[0]), 1) << address;
        EXPECT_EQ(LoopbackPorts::listeners("127.0.0.1", ports[1]), 0) << address;
        ::close(fd);
        // The count must drop as soon as the socket is closed. No connection was made, so nothing
        // lingers on the port and the second round can bind it again.
        EXPECT_EQ(LoopbackPorts::listeners("127.0.0.1", ports[0]), 0) << address;
    }
}

// A second program on a port through SO_REUSEPORT gets no error from bind:
// only the count of listeners shows it.
TEST(ServerPlumbing, APortSharedThroughReusePortIsNamed) {
    std::string error;
    const std::vector<std::uint16_t> ports = LoopbackPorts::freePorts(2, error);
    ASSERT_EQ(ports.size(), 2u) << error;
    // Returns the listening descriptor, or -1. The option has to be set before bind and on every
    // socket that shares the port, the first included; otherwise the second bind would fail and
    // the sharing could not be staged.
    const auto listenOn = [](std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool listening = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                               ::listen(fd, 1) == 0;
        if (!listening) ::close(fd);
        return listening ? fd : -1;
    };
    const int first = listenOn(ports[0]), other = listenOn(ports[1]);
    ASSERT_GE(first, 0);
    ASSERT_GE(other, 0);
    // One listener on each port of the list is the good case; the same list must fail once
    // ports[0] has a second one.
    EXPECT_TRUE(LoopbackPorts::soleListener("127.0.0.1", ports, error)) << error;
    const int second = listenOn(ports[0]);
    ASSERT_GE(second, 0);
    EXPECT_FALSE(LoopbackPorts::soleListener("127.0.0.1", ports, error));
    EXPECT_EQ(error, "port " + std::to_string(ports[0]) + " is shared with another program");
    for (const int fd : {first, other, second}) ::close(fd);
    // No listener at all is a failure too: "sole" means exactly one, not at most one.
    EXPECT_FALSE(LoopbackPorts::soleListener("127.0.0.1", {ports[1]}, error));
}

// Ended, or a zombie that only waits for its new parent to reap it.
bool processGone(pid_t pid) {
    // The state letter stands two characters after the last ')': in "42 (sh) Z 1" that is index 6,
    // so index 8 holds 'Z'. Searching from the end keeps a ')' inside the program name from
    // misleading it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat entry means the process has ended and has been reaped.
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Polls up to 400 times at 5 ms, about two seconds. A file that is missing or still empty leaves
// pid at 0, which is also the result on time-out, so callers must check for a value above 0 before
// they signal it.
pid_t waitForPidFile(const std::string& file) {
    pid_t pid = 0;
    for (int i = 0; i < 400 && pid == 0; ++i) {
        std::ifstream(file) >> pid;
        std::this_thread::sleep_for(5ms);
    }
    return pid;
}

TEST(ServerPlumbing, StopEndsTheServersHelperProcessesToo) {
    TempDir dir;
    const std::string pidFile = dir.file("helper.pid");
    ServerProcess process;
    std::string error;
    // A server that ignores SIGTERM and leaves a helper behind: stop() must
    // escalate and end both.
    ASSERT_TRUE(
        process.start({"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo $! > " + pidFile + "; wait"},
                      dir.file("out.log"), error))
        << error;
    // The shell writes this file after it has set its trap, so once the pid is here SIGTERM is
    // already ignored. The sleep inherits the ignored signal, so it survives SIGTERM as well.
    const pid_t helper = waitForPidFile(pidFile);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(process.running());
    // The short grace time is bound to run out here, since neither process reacts to SIGTERM; the
    // result is true only because the SIGKILL that follows reaches the whole group.
    EXPECT_TRUE(process.stop(200ms));
    EXPECT_FALSE(process.running());
    // The helper was the shell's child, so the harness cannot reap it. It may still be a zombie at
    // this point, which processGone() accepts.
    EXPECT_TRUE(processGone(helper));
}

TEST(ServerPlumbing, ServersEndWhenTheTestProgramIsKilled) {
    TempDir dir;
    const std::string pidFile = dir.file("server.pid");
    // A stand-in for a test program that starts a server and is then killed.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    // The child is a copy of the whole test program. It must not return into the test runner, or
    // the remaining tests would run twice; hence pause() while the server lives and _exit() in
    // case the start fails.
    if (program == 0) {
        ServerProcess server;
        std::string error;
        // exec keeps the process id, so the number written by the shell is that of the sleep, and
        // also the group id the watchdog signals.
        if (server.start({"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec sleep 60"},
                         dir.file("out.log"), error)) {
            ::pause();
        }
        ::_exit(1);
    }
    const pid_t server = waitForPidFile(pidFile);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Checked only after the child has been killed and reaped, so that a failure here does not
    // leave it behind.
    ASSERT_GT(server, 0);
    bool gone = false;
    // Allows about three seconds. The watchdog sends SIGTERM, waits one second and then sends
    // SIGKILL, so the limit must stay above that second.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = processGone(server);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "the server outlived the program that started it";
    // Clean-up for the failing case; otherwise the sleep would go on for the rest of its minute.
    if (!gone) ::kill(server, SIGKILL);
}

// ---- Dovecot: POP3 and IMAP

TEST(DovecotServerTest, Pop3GreetsAndLogsIn) {
    NEED_DOVECOT(dovecot);
    LineClient pop3;
    ASSERT_TRUE(pop3.connect(dovecot->host(), dovecot->pop3Port())) << pop3.error();
    std::string greeting;
    ASSERT_TRUE(pop3.readLine(greeting)) << pop3.error();
    EXPECT_THAT(greeting, StartsWith("+OK"));
    EXPECT_THAT(greeting, HasSubstr("<"));  // the APOP time stamp
    EXPECT_THAT(pop3.pop3("USER " + dovecot->alice().name), StartsWith("+OK"));
    EXPECT_THAT(pop3.pop3("PASS " + dovecot->alice().password), StartsWith("+OK"));
    EXPECT_THAT(pop3.pop3("QUIT"), StartsWith("+OK"));
}

TEST(DovecotServerTest, Pop3RetrievesADroppedMessage) {
    NEED_DOVECOT(dovecot);
    // The STAT check below expects exactly one message, so the test uses a mailbox of its own
    // rather than alice's.
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    std::string error;
    ASSERT_FALSE(
        dovecot->deliver(user.name, sampleMessage("pop3-drop", user.address), error).empty())
        << error;

    LineClient pop3;
    ASSERT_TRUE(pop3.connect(dovecot->host(), dovecot->pop3Port())) << pop3.error();
    // The server speaks first: its greeting must be read before the first command, or each later
    // reply would be taken for the one before it.
    ASSERT_THAT(pop3.readPop3Reply(), StartsWith("+OK"));
    ASSERT_THAT(pop3.pop3("USER " + user.name), StartsWith("+OK"));
    ASSERT_THAT(pop3.pop3("PASS " + user.password), StartsWith("+OK"));
    // The blank after the 1 matters: without it "+OK 10" would match too.
    EXPECT_THAT(pop3.pop3("STAT"), StartsWith("+OK 1 "));
    const std::string message = pop3.pop3("RETR 1", true);
    EXPECT_THAT(message, HasSubstr("\nSubject: pop3-drop\n"));
    // The line must come back with a single dot. If the stuffing were still there, the text would
    // be "\n..leading dot" and this would not match.
    EXPECT_THAT(message, HasSubstr("\n.leading dot"));
    EXPECT_THAT(pop3.pop3("QUIT"), StartsWith("+OK"));
}

TEST(DovecotServerTest, ImapSeesDroppedMessagesInInboxAndFolder) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    std::string error;
    // Two messages for INBOX and one for Work: the different counts show that SELECT reports the
    // chosen folder and not a total.
    for (const char* folder : {"INBOX", "INBOX", "Work"}) {
        ASSERT_FALSE(
            dovecot->deliver(user.name, sampleMessage("imap-drop", user.address), error, folder)
                .empty())
            << error;
    }
    LineClient imap;
    ASSERT_TRUE(imap.connect(dovecot->host(), dovecot->imapPort())) << imap.error();
    std::string greeting;
    ASSERT_TRUE(imap.readLine(greeting)) << imap.error();
    EXPECT_THAT(greeting, StartsWith("* OK"));
    EXPECT_THAT(lastLine(imap.imap("a1", "LOGIN " + user.name + " " + user.password)),
                StartsWith("a1 OK"));
    // In a LIST line the hierarchy separator stands in quotes before the folder name, so this
    // checks both that "/" is the separator and that Work exists.
    EXPECT_THAT(imap.imap("a2", "LIST \"\" \"*\""), HasSubstr("\"/\" Work"));
    const std::string inbox = imap.imap("a3", "SELECT INBOX");
    EXPECT_THAT(inbox, HasSubstr("* 2 EXISTS"));
    // IMAP reports a message as recent to the first session that is told of it. This holds because
    // no other session has selected this new user's INBOX before.
    EXPECT_THAT(inbox, HasSubstr("* 2 RECENT"));
    EXPECT_THAT(imap.imap("a4", "SELECT Work"), HasSubstr("* 1 EXISTS"));
    EXPECT_THAT(lastLine(imap.imap("a5", "LOGOUT")), StartsWith("a5 OK"));
}

TEST(DovecotServerTest, RefusesAWrongPassword) {
    NEED_DOVECOT(dovecot);
    LineClient pop3;
    ASSERT_TRUE(pop3.connect(dovecot->host(), dovecot->pop3Port())) << pop3.error();
    ASSERT_THAT(pop3.readPop3Reply(), StartsWith("+OK"));
    // USER is accepted here; the refusal is expected only in answer to PASS.
    ASSERT_THAT(pop3.pop3("USER alice"), StartsWith("+OK"));
    EXPECT_THAT(pop3.pop3("PASS wrong"), StartsWith("-ERR"));

    LineClient imap;
    ASSERT_TRUE(imap.connect(dovecot->host(), dovecot->imapPort())) << imap.error();
    std::string greeting;
    ASSERT_TRUE(imap.readLine(greeting));
    // NO is the refusal of a well-formed command; a BAD would mean that the server did not
    // understand the LOGIN line.
    EXPECT_THAT(lastLine(imap.imap("a1", "LOGIN alice wrong")), StartsWith("a1 NO"));
}

TEST(DovecotServerTest, TlsPortsVerifyAgainstTheTestCa) {
    NEED_DOVECOT(dovecot);
    const std::string ca = dovecot->caFile().string();
    struct Case {
        const char* what;
        std::uint16_t port;
        const char* startTls;  // command before the handshake, or null for implicit TLS
        const char* greetingPrefix;
    };
    const Case cases[] = {
        {"IMAPS", dovecot->imapsPort(), nullptr, "* OK"},
        {"POP3S", dovecot->pop3sPort(), nullptr, "+OK"},
        {"IMAP STARTTLS", dovecot->imapPort(), "a0 STARTTLS", "* OK"},
        {"POP3 STLS", dovecot->pop3Port(), "STLS", "+OK"},
    };
    // The order differs by kind. With STARTTLS or STLS the greeting and the command's reply are
    // read in plain text before the handshake; with implicit TLS the handshake comes first and the
    // greeting is the first line inside it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineClient client;
        ASSERT_TRUE(client.connect(dovecot->host(), c.port)) << client.error();
        std::string line;
        if (c.startTls) {
            ASSERT_TRUE(client.readLine(line)) << client.error();
            ASSERT_TRUE(client.sendLine(c.startTls));
            ASSERT_TRUE(client.readLine(line)) << client.error();
            // One pair of checks covers both protocols: "a0 NO" is the IMAP refusal, "-ERR" the
            // POP3 one.
            ASSERT_THAT(line, Not(HasSubstr("NO")));
            ASSERT_THAT(line, Not(StartsWith("-ERR")));
            ASSERT_TRUE(client.startTls(ca, "localhost")) << client.error();
            // The first character of the prefix tells IMAP ('*') from POP3 ('+'). No second
            // greeting follows an upgrade, so a command has to show that the encrypted connection
            // works.
            if (c.greetingPrefix[0] == '*') {
                EXPECT_THAT(lastLine(client.imap("a1", "LOGIN alice secret")), StartsWith("a1 OK"));
            } else {
                EXPECT_THAT(client.pop3("USER alice"), StartsWith("+OK"));
            }
        } else {
            ASSERT_TRUE(client.startTls(ca, "localhost")) << client.error();
            ASSERT_TRUE(client.readLine(line)) << client.error();
            EXPECT_THAT(line, StartsWith(c.greetingPrefix));
        }
    }
}

// ---- Postfix: SMTP, AUTH through Dovecot, delivery by LMTP

// Sends one message with a raw SMTP dialogue; returns the first reply that
// was not the expected one ("" when all went through).
std::string submit(LineClient& smtp, const std::string& from, const std::string& to,
                   const std::string& message) {
    std::string reply = smtp.smtp("MAIL FROM:<" + from + ">");
    // rfind with position 0 is a starts-with test. The step's name goes before the reply so that a
    // failed comparison with "" shows where the dialogue stopped.
    if (reply.rfind("250", 0) != 0) return "MAIL: " + reply;
    reply = smtp.smtp("RCPT TO:<" + to + ">");
    if (reply.rfind("250", 0) != 0) return "RCPT: " + reply;
    reply = smtp.smtp("DATA");
    if (reply.rfind("354", 0) != 0) return "DATA: " + reply;
    // SMTP ends the data at a line holding only a dot, so each line that begins with one gets a
    // second: ".leading dot" is sent as "..leading dot" and the receiver takes the extra dot off.
    std::string stuffed;
    for (std::size_t at = 0; at < message.size();) {
        std::size_t end = message.find("\r\n", at);
        // A last line without CRLF reaches to the end of the message; otherwise the piece includes
        // its CRLF, so the next one starts at a line's beginning.
        end = end == std::string::npos ? message.size() : end + 2;
        if (message[at] == '.') stuffed += '.';
        stuffed.append(message, at, end - at);
        at = end;
    }
    // The closing dot counts only at the start of a line, so a message that is not empty must end
    // in CRLF, as sampleMessage() makes it.
    if (!smtp.send(stuffed + ".\r\n")) return "send: " + smtp.error();
    reply = smtp.readSmtpReply();
    if (reply.rfind("250", 0) != 0) return "end of data: " + reply;
    return "";
}

TEST(PostfixServerTest, GreetsAndAnnouncesItsExtensions) {
    NEED_POSTFIX(postfix);
    LineClient smtp;
    ASSERT_TRUE(smtp.connect(postfix->host(), postfix->smtpPort())) << smtp.error();
    EXPECT_EQ(smtp.readSmtpReply(), "220 " + postfix->hostName() + " ESMTP test");
    const std::string ehlo = smtp.smtp("EHLO client.test");
    // A hyphen after 250 means that more lines follow, a blank marks the last one. The list thus
    // also fixes CHUNKING as the final extension.
    for (const char* keyword : {"250-PIPELINING", "250-STARTTLS", "250-AUTH PLAIN LOGIN",
                                "250-AUTH=PLAIN LOGIN", "250-8BITMIME", "250 CHUNKING"}) {
        EXPECT_THAT(ehlo, HasSubstr(keyword));
    }
    EXPECT_THAT(smtp.smtp("QUIT"), StartsWith("221"));
}

TEST(PostfixServerTest, DeliversToDovecotMailboxesAndTheCatchAll) {
    NEED_POSTFIX(postfix);
    DovecotServer* dovecot = MailServers::dovecot();
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    struct Case {
        std::string to;
        Maildir where;
    };
    const Case cases[] = {
        {user.address, dovecot->maildir(user.name)},
        {"someone@elsewhere.test", postfix->catchAll()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // The catch-all may already hold messages from other tests, so the check below counts from
        // what is there now.
        const std::size_t before = c.where.messages().size();
        const std::string subject = "smtp-to-" + c.to;
        LineClient smtp;
        ASSERT_TRUE(smtp.connect(postfix->host(), postfix->smtpPort())) << smtp.error();
        ASSERT_THAT(smtp.readSmtpReply(), StartsWith("220"));
        ASSERT_THAT(smtp.smtp("EHLO client.test"), StartsWith("250"));
        EXPECT_EQ(submit(smtp, "carol@other.test", c.to, sampleMessage(subject, c.to)), "");
        smtp.smtp("QUIT");

        // The 250 after the data only says that Postfix has queued the message. Delivery happens
        // afterwards, so the test has to wait for the file.
        const auto files = c.where.waitForMessages(before + 1);
        ASSERT_EQ(files.size(), before + 1) << "nothing arrived; see " << postfix->logFile();
        // Stored with LF line ends and without the dot-stuffing.
        const std::string stored = Maildir::read(files.back());
        EXPECT_THAT(stored, HasSubstr("\nSubject: " + subject + "\n"));
        EXPECT_THAT(stored, HasSubstr("\n.leading dot\n"));
    }
}

TEST(PostfixServerTest, RefusesAnUnknownLocalRecipient) {
    NEED_POSTFIX(postfix);
    LineClient smtp;
    ASSERT_TRUE(smtp.connect(postfix->host(), postfix->smtpPort())) << smtp.error();
    ASSERT_THAT(smtp.readSmtpReply(), StartsWith("220"));
    ASSERT_THAT(smtp.smtp("EHLO client.test"), StartsWith("250"));
    // The sender is accepted; the unknown user must be refused at RCPT, while the client is still
    // connected, and not by a later bounce.
    ASSERT_THAT(smtp.smtp("MAIL FROM:<carol@other.test>"), StartsWith("250"));
    const std::string reply = smtp.smtp("RCPT TO:<" + PostfixServer::unknownRecipient() + ">");
    EXPECT_THAT(reply, StartsWith("550 5.1.1"));
    EXPECT_THAT(reply, HasSubstr("User unknown"));
}

TEST(PostfixServerTest, AuthPortWantsALoginThroughDovecot) {
    NEED_POSTFIX(postfix);
    struct Case {
        const char* what;
        const char* auth;  // AUTH command, or null for none
        const char* authReply;
        const char* rcptReply;
    };
    // base64 of "\0alice\0secret" and "\0alice\0wrong"
    const Case cases[] = {
        {"no login", nullptr, "", "554 5.7.1"},
        {"wrong password", "AUTH PLAIN AGFsaWNlAHdyb25n", "535", "554 5.7.1"},
        {"PLAIN login", "AUTH PLAIN AGFsaWNlAHNlY3JldA==", "235", "250"},
    };
    // The recipient lies outside the server's own domain, so RCPT shows whether the session may
    // relay. The wrong password must leave it just as restricted as no login at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineClient smtp;
        ASSERT_TRUE(smtp.connect(postfix->host(), postfix->smtpAuthPort())) << smtp.error();
        ASSERT_THAT(smtp.readSmtpReply(), StartsWith("220"));
        const std::string ehlo = smtp.smtp("EHLO client.test");
        EXPECT_THAT(ehlo, HasSubstr("250-AUTH PLAIN LOGIN"));
        if (c.auth) {
            EXPECT_THAT(smtp.smtp(c.auth), StartsWith(c.authReply));
        }
        // MAIL is accepted in all three cases, with or without a login; the difference shows at
        // RCPT.
        ASSERT_THAT(smtp.smtp("MAIL FROM:<alice@example.test>"), StartsWith("250"));
        EXPECT_THAT(smtp.smtp("RCPT TO:<someone@elsewhere.test>"), StartsWith(c.rcptReply));
    }
}

TEST(PostfixServerTest, TlsPortsVerifyAgainstTheTestCa) {
    NEED_POSTFIX(postfix);
    const std::string ca = postfix->caFile().string();
    {
        SCOPED_TRACE("submission: STARTTLS, then AUTH");
        LineClient smtp;
        ASSERT_TRUE(smtp.connect(postfix->host(), postfix->submissionPort())) << smtp.error();
        ASSERT_THAT(smtp.readSmtpReply(), StartsWith("220"));
        const std::string plain = smtp.smtp("EHLO client.test");
        EXPECT_THAT(plain, HasSubstr("STARTTLS"));
        // Passwords must not be offered in clear text on this port: AUTH may appear only after the
        // handshake.
        EXPECT_THAT(plain, Not(HasSubstr("AUTH")));
        ASSERT_THAT(smtp.smtp("STARTTLS"), StartsWith("220"));
        ASSERT_TRUE(smtp.startTls(ca, "localhost")) << smtp.error();
        // EHLO has to be sent again, since the server forgets what was said before TLS and now
        // announces a different list.
        EXPECT_THAT(smtp.smtp("EHLO client.test"), HasSubstr("250-AUTH PLAIN LOGIN"));
        EXPECT_THAT(smtp.smtp("AUTH PLAIN AGFsaWNlAHNlY3JldA=="), StartsWith("235"));
    }
    {
        SCOPED_TRACE("smtps: implicit TLS");
        LineClient smtp;
        ASSERT_TRUE(smtp.connect(postfix->host(), postfix->smtpsPort())) << smtp.error();
        // Uses another of the certificate's names than the block above, so that both are verified.
        ASSERT_TRUE(smtp.startTls(ca, "mail.example.test")) << smtp.error();
        EXPECT_THAT(smtp.readSmtpReply(), StartsWith("220"));
    }
}

// ---- dnsmasq: the test zones over TCP and UDP

std::string dnsQuery(std::uint16_t id, const std::string& name, std::uint16_t type) {
    std::string q;
    // DNS numbers go most significant byte first: 0x0100 becomes the bytes 01 00.
    const auto put16 = [&q](unsigned v) {
        q += static_cast<char>((v >> 8) & 0xff);
        q += static_cast<char>(v & 0xff);
    };
    // The header is six 16-bit fields: id, flags, then the counts of questions, answers, authority
    // and additional records. The flag set here asks for recursion; there is one question and
    // nothing else.
    put16(id);
    put16(0x0100);
    put16(1);
    put16(0);
    put16(0);
    put16(0);
    // Each label is written as its length and its text: "example.test" becomes 7 "example" 4
    // "test", and the zero byte after the loop ends the name. The length is one byte and DNS
    // allows 63 at most, which is not checked here.
    for (std::size_t at = 0; at < name.size();) {
        std::size_t dot = name.find('.', at);
        if (dot == std::string::npos) dot = name.size();
        q += static_cast<char>(dot - at);
        q.append(name, at, dot - at);
        at = dot + 1;
    }
    q += '\0';
    put16(type);
    // Class 1 is IN, the Internet.
    put16(1);
    return q;
}

// An rcode of -1 means that the reply was too short for a header, for example empty after a
// time-out; it cannot be confused with a server's code, which is 0 to 15.
struct DnsAnswer {
    int rcode = -1;
    std::vector<std::pair<unsigned, unsigned>> records;  // type, MX preference (0 for others)
};

// Just enough parsing to count and type the answers (bounds-checked).
DnsAnswer parseDns(const std::string& m) {
    DnsAnswer answer;
    // Returns -1 when the two bytes are not both inside the message, so callers can tell a cut-off
    // reply from a value.
    const auto u16 = [&m](std::size_t at) {
        return at + 1 < m.size() ? (static_cast<unsigned char>(m[at]) << 8) |
                                       static_cast<unsigned char>(m[at + 1])
                                 : -1;
    };
    // Returns the position after a name. A byte of 192 or more starts a two-byte compression
    // pointer, which ends the name, so the pointer need not be followed. A name that runs off the
    // end gives a position past the message, which makes later reads fail.
    const auto skipName = [&m](std::size_t at) {
        while (at < m.size()) {
            const unsigned char length = static_cast<unsigned char>(m[at]);
            if (length == 0) return at + 1;
            if (length >= 192) return at + 2;
            at += 1 + length;
        }
        return m.size() + 1;
    };
    if (m.size() < 12) return answer;
    answer.rcode = u16(2) & 0xf;
    // The question starts right after the 12-byte header; the 4 covers its type and class. This
    // relies on the reply repeating one question, as dnsQuery() sends it.
    std::size_t at = skipName(12) + 4;
    // After its name a record has ten fixed bytes: type, class, a four-byte time to live and the
    // data length at offset 8. A cut-off reply ends the loop early, leaving fewer records than the
    // header announced.
    for (int i = 0, count = u16(6); i < count && at + 10 <= m.size(); ++i) {
        at = skipName(at);
        const int type = u16(at);
        const int length = u16(at + 8);
        if (type < 0 || length < 0) break;
        // The data of an MX record (type 15) begins with its preference.
        answer.records.emplace_back(type, type == 15 ? static_cast<unsigned>(u16(at + 10)) : 0u);
        at += 10 + static_cast<std::size_t>(length);
    }
    return answer;
}

// Sends one query and returns the bare DNS message, without TCP's length prefix. Failure to
// connect and silence both give an empty string, which parseDns() turns into rcode -1.
std::string exchange(const std::string& address, const std::string& query, bool tcp) {
    const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        std::string wire = query;
        if (tcp)
            wire.insert(
                0, {static_cast<char>(query.size() >> 8), static_cast<char>(query.size() & 0xff)});
        ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        char buffer[4096];
        // TCP may deliver the reply in pieces, so it reads until the announced length is there: a
        // prefix of 00 50 means 82 bytes in all. Over UDP one datagram is the whole reply. Each
        // wait is limited to three seconds.
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 3000) != 1) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
            if (!tcp) break;
            if (reply.size() >= 2) {
                const std::size_t length =
                    (static_cast<std::size_t>(static_cast<unsigned char>(reply[0])) << 8) |
                    static_cast<unsigned char>(reply[1]);
                if (reply.size() >= 2 + length) break;
            }
        }
        // The minimum covers a connection that closed before both prefix bytes had come.
        if (tcp) reply.erase(0, std::min<std::size_t>(2, reply.size()));
    }
    ::close(fd);
    return reply;
}

TEST(DnsmasqServerTest, AnswersMxQueriesOverTcpAndUdp) {
    NEED_DNS(dns);
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        const DnsAnswer answer =
            parseDns(exchange(dns->address(), dnsQuery(7, "example.test", 15), tcp));
        EXPECT_EQ(answer.rcode, 0);
        // The exchangers come in the server's order, not by preference.
        const std::vector<std::pair<unsigned, unsigned>> expected = {{15, 20}, {15, 10}};
        EXPECT_EQ(answer.records, expected);
    }
}

TEST(DnsmasqServerTest, ServesTheTestZones) {
    NEED_DNS(dns);
    ASSERT_EQ(::access("/usr/bin/dig", X_OK), 0) << "dig is missing: run scripts/install-deps";
    struct Case {
        const char* name;
        const char* type;
        const char* expected;  // dig +short output, or the status for an empty answer
    };
    const Case cases[] = {
        {"example.test", "MX", "20 mx2.example.test.\n10 mx1.example.test.\n"},
        {"example.test", "NS", "ns1.example.test.\n"},
        {"mx1.example.test", "A", "127.0.0.11\n"},
        {"onlya.test", "A", "127.0.0.20\n"},
        {"onlya.test", "MX", "status: NOERROR"},
        {"onlya.test", "ANY", "status: NOERROR"},
        {"ghost.example.test", "A", "status: NXDOMAIN"},
        {"www.example.com", "A", "status: REFUSED"},
        {"loop.test", "MX", "20 127.0.0.1.\n10 127.0.0.3.\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.type);
        // With +short dig prints only the records, so an empty answer would not show its reason.
        // Rows that expect a status therefore run without it and search the full output.
        const bool shortForm = std::string(c.expected).rfind("status:", 0) != 0;
        std::vector<std::string> argv = {"/usr/bin/dig",       "+tcp", "+time=2", "+tries=1",
                                         "@" + dns->address(), c.name, c.type};
        // Options go after the program's path, which must remain argv[0].
        if (shortForm) argv.insert(argv.begin() + 1, "+short");
        std::string error;
        // dig exits with 0 whenever a reply came, even for NXDOMAIN or REFUSED, so this checks
        // only that the server answered; the status is compared below.
        ASSERT_EQ(ServerProcess::run(argv, dir.file("dig.out"), 10s, error), 0) << error;
        const std::string output = dir.read("dig.out");
        // run() opens its output file for appending. Without the removal the next case would read
        // this case's output as well, and the exact comparison would fail.
        std::remove(dir.file("dig.out").c_str());
        if (shortForm) {
            EXPECT_EQ(output, c.expected);
        } else {
            EXPECT_THAT(output, HasSubstr(c.expected));
            EXPECT_THAT(output, HasSubstr("ANSWER: 0"));
        }
    }
}

}  // namespace
}  // namespace vandra::test
