// Reading a real POP3 mailbox (the harness's Dovecot) with vandra's whole run
// sequence: options, the receive driver, the POP3 reader and the parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/RunSteps.h"
#include "receive/ReceiveDriver.h"
#include "servers/MailServers.h"
#include "servers/ReceiveRun.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

// The size a POP3 server lists for a message stored with LF line ends.
long long listedSize(const std::string& stored) {
    // Each LF counts twice because the server sends it as CRLF: "a\nb\n" has 4 bytes stored and 6
    // listed.
    return static_cast<long long>(stored.size() + std::count(stored.begin(), stored.end(), '\n'));
}

TEST(ReceiveServerTest, ListsWithSummaryAndSelectsRanges) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    const std::vector<std::string> messages{message("first", "one\n"),
                                            message("second", ".dotted\ntwo\n"),
                                            message("third", "three\n")};
    deliverAll(*dovecot, user, messages);
    long long total = 0;
    for (const std::string& m : messages) total += listedSize(m);
    TempDir cwd;

    Outcome all = vandra(cwd, mailbox(*dovecot, user));
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.err, "");
    // rfind() with position 0 can match only at the very start, so the summary has to be the first
    // thing printed. Its total is in listed bytes, with CRLF line ends, not in stored ones.
    EXPECT_EQ(
        all.out.rfind("There are 3 messages waiting (" + std::to_string(total) + " bytes)\n", 0),
        0u)
        << all.out;
    EXPECT_NE(all.out.find("1. first\nDate: Wed, 03 Jan 2024 10:00:00 +0000\n"
                           "From: carol@other.test\nTo: someone@example.test\n\none\n"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("2. second\n"), std::string::npos);
    EXPECT_NE(all.out.find("\n.dotted\ntwo\n"), std::string::npos);  // the dot-stuffing undone
    EXPECT_NE(all.out.find("3. third\n"), std::string::npos);

    // The number in a heading counts the messages shown and is not the place in the mailbox:
    // mailbox message 2 comes out as "1. second".
    Outcome one = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-msg:2"});
    EXPECT_EQ(one.code, 0);
    EXPECT_NE(one.out.find("1. second\n"), std::string::npos);
    EXPECT_EQ(one.out.find("first"), std::string::npos);
    EXPECT_EQ(one.out.find("third"), std::string::npos);

    // Reading starts at message 2, and the 5 asked for is more than the two messages left, so the
    // run ends with the third without complaint. The headings count from 1 again.
    Outcome tail =
        vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-msg:2", "-first:5"});
    EXPECT_NE(tail.out.find("1. second\n"), std::string::npos);
    EXPECT_NE(tail.out.find("2. third\n"), std::string::npos);
    EXPECT_EQ(tail.out.find("first\n"), std::string::npos);

    // With "-xit" the exit code is the number of waiting messages and nothing is printed, so the 3
    // here is a result and not a failure.
    Outcome counted = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-xit"});
    EXPECT_EQ(counted.code, 3);
    EXPECT_EQ(counted.out, "");
}

TEST(ReceiveServerTest, BrowsingShowsHeadersWithoutBodies) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("alpha", "secret body a\n"), message("beta", "b\n")});
    TempDir cwd;
    const Outcome r = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-br"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("1. alpha\n"), std::string::npos);
    EXPECT_NE(r.out.find("2. beta\n"), std::string::npos);
    // Browsing fetches one body line along with the headers (the "TOP 1 1" in the trace test
    // below), so this one-line body does reach the reader and must be dropped before printing.
    EXPECT_EQ(r.out.find("secret body"), std::string::npos);
}

TEST(ReceiveServerTest, ExtractsAttachmentsByteExactAndUniqueKeepsEarlierFiles) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {withLineFeeds(fixture("attachments.eml"))});
    TempDir cwd;
    // The same options serve both runs: the first finds the directory empty, the second finds the
    // files of the first.
    const std::vector<std::string> extract{"-extract:" + cwd.file("parts"), "-unique"};
    std::filesystem::create_directory(cwd.file("parts"));

    const Outcome first = vandra(cwd, mailbox(*dovecot, user) + extract);
    EXPECT_EQ(first.code, 0) << first.err;
    // The attachment travels encoded inside the message, and attachment.bin holds the bytes it
    // must decode to.
    EXPECT_EQ(cwd.read("parts/figures.bin"), fixture("attachment.bin"));
    EXPECT_NE(first.out.find("Attachment: figures.bin (856 bytes)"), std::string::npos);
    EXPECT_NE(first.out.find("Attachment: notes.txt ("), std::string::npos);

    // Without "-rm" the message is still in the mailbox and is read again. Now figures.bin exists,
    // so the new file gets the prefix Copy1_, and the report names the file as written.
    const Outcome second = vandra(cwd, mailbox(*dovecot, user) + extract);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("Attachment: Copy1_figures.bin (856 bytes)"), std::string::npos);
    EXPECT_EQ(cwd.read("parts/Copy1_figures.bin"), fixture("attachment.bin"));
    EXPECT_EQ(cwd.read("parts/figures.bin"), fixture("attachment.bin"));
}

TEST(ReceiveServerTest, RemovedMessagesAreGoneAfterQuit) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user,
               {message("one", "1\n"), message("two", "2\n"), message("three", "3\n")});
    TempDir cwd;

    const Outcome r =
        vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-msg:2", "-rm"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Here the number is the place in the mailbox, unlike in the headings, where this message
    // would be number 1.
    EXPECT_NE(r.out.find("Deleted message #2\n"), std::string::npos);
    // A POP3 server removes marked messages only when the session ends with QUIT, so a count of 2
    // also shows that the run closed its session properly.
    EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 2u);

    // POP3 numbers the messages anew in each session, so the remaining "one" and "three" are now 1
    // and 2. The exact comparison shows that "-br" with "-rm" deletes without listing any headers,
    // and that these lines have a space after the "#".
    const Outcome browsed =
        vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-br", "-rm"});
    EXPECT_EQ(browsed.code, 0) << browsed.err;
    EXPECT_EQ(browsed.out, "Deleted message # 1\nDeleted message # 2\n");
    // Zero is again the count of waiting messages, and the look into the maildir confirms it from
    // the server's side.
    const Outcome after = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-xit"});
    EXPECT_EQ(after.code, 0);
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
}

TEST(ReceiveServerTest, MessageWithAnUnwritableAttachmentStays) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {withLineFeeds(fixture("attachments.eml"))});
    TempDir cwd;
    cwd.write("plain", "x");  // below a regular file nothing can be created, not even by root
    const Outcome r =
        vandra(cwd, mailbox(*dovecot, user) +
                        std::vector<std::string>{"-extract:" + cwd.file("plain") + "/x", "-rm"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Could not create attachment file"), std::string::npos);
    // Although "-rm" was given, a message whose attachment could not be saved has to stay, as it
    // may hold the only copy.
    EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 1u);
}

// The options that read the same mailbox over IMAP, deleting for good.
std::vector<std::string> imapMailbox(const DovecotServer& server, const MailUser& user) {
    return {"-imap",
            "-host:" + server.host(),
            "-port:" + std::to_string(server.imapPort()),
            "-user:" + user.name,
            "-pass:" + user.password,
            "-purge"};
}

// The binary under a shell that first runs setup (a file size limit) and
// sends its standard output to target, so that showing can fail for real.
std::vector<std::string> underShell(const std::string& setup, const std::string& target,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", setup + " && exec \"$0\" \"$@\" >" + target,
                                  vandraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(ReceiveServerTest, MessagesThatCouldNotBeShownStayOnTheServer) {
    NEED_DOVECOT(dovecot);
    std::string body;
    for (int line = 0; line < 15; ++line) body += std::string(99, 'x') + "\n";
    struct Case {
        const char* setup;
        const char* target;
        std::size_t kept;
    };
    for (const bool overImap : {false, true}) {
        for (const Case& c : {Case{"true", "/dev/full", 3},
                              // Room for the first message only (5 blocks of 512 bytes), as on a
                              // disk that fills up.
                              Case{"ulimit -f 5", "shown.txt", 2}}) {
            SCOPED_TRACE(std::string(c.target) + (overImap ? " over IMAP" : " over POP3"));
            const MailUser user = dovecot->addUser();
            deliverAll(*dovecot, user,
                       {message("one", body), message("two", body), message("three", body)});
            VandraRun run;
            const RunResult r = run.runProgram(
                underShell(c.setup, c.target,
                           (overImap ? imapMailbox(*dovecot, user) : mailbox(*dovecot, user)) +
                               std::vector<std::string>{"-rm"}));
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.err.find("to standard output\n"), std::string::npos) << r.err;
            EXPECT_EQ(dovecot->maildir(user.name).messages().size(), c.kept);
        }
    }
}

// strace around the binary, writing its trace nowhere: injection makes a
// system call fail at an exact moment.
std::vector<std::string> underStrace(const std::string& injection,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/strace", "-f",          "-o", "/dev/null", "-qq", "-e",
                                  injection,         vandraBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(ReceiveServerTest, MessageStaysWhenItsOutputCouldNotBeSynced) {
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    NEED_DOVECOT(dovecot);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* injection;
        const char* error;
    };
    for (const Case& c : {Case{"the saved part",
                               {"-extract:parts"},
                               "inject=fsync:error=EIO:when=1",
                               "Could not write attachment file: 'parts/figures.bin'"},
                          Case{"the folder of the saved part",
                               {"-extract:parts"},
                               "inject=fsync:error=EIO:when=2",
                               "Could not write attachment file: 'parts/figures.bin'"},
                          Case{"the \"-file:\" file",
                               {"-file:box.txt", "-q"},
                               "inject=fsync:error=EIO:when=1",
                               "Could not append to file: 'box.txt'"},
                          Case{"the new \"-file:\" file's folder",
                               {"-file:box.txt", "-q"},
                               "inject=fsync:error=EIO:when=2",
                               "Could not append to file: 'box.txt'"}}) {
        SCOPED_TRACE(c.what);
        const MailUser user = dovecot->addUser();
        deliverAll(*dovecot, user, {withLineFeeds(fixture("attachments.eml"))});
        VandraRun run;
        std::filesystem::create_directory(run.dir().file("parts"));
        const RunResult r = run.runProgram(underStrace(
            c.injection, mailbox(*dovecot, user) + c.options + std::vector<std::string>{"-rm"}));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 1u);
    }
}

TEST(ReceiveServerTest, ExecCommandReceivesEachMessage) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("piped", "line for the command\n")});
    TempDir cwd;
    // The command names a relative file, which lands in cwd because vandra() changes the working
    // directory of the process before the run. With "-raw" the command gets the header lines too,
    // hence the check for the subject.
    const Outcome r = vandra(
        cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-raw", "-exec:cat >> piped.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string got = cwd.read("piped.txt");
    EXPECT_NE(got.find("Subject: piped"), std::string::npos) << got;
    EXPECT_NE(got.find("line for the command"), std::string::npos);
}

TEST(ReceiveServerTest, FileCollectsMessagesAfterTheSeparator) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("a", "body a\n"), message("b", "body b\n")});
    TempDir cwd;
    const Outcome r = vandra(cwd, mailbox(*dovecot, user) +
                                      std::vector<std::string>{"-file:box.txt", "-sep:----", "-q"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The separator stands before each message, the first included, and not between them. Only the
    // bodies are written, without headers.
    EXPECT_EQ(cwd.read("box.txt"), "----\nbody a\n----\nbody b\n");
    EXPECT_EQ(countOf(r.out, "body"), 0u);
}

TEST(ReceiveServerTest, WrongPasswordIsReportedWithTheServersLine) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    TempDir cwd;
    // The options are spelled out here because mailbox() would put in the right password.
    const Outcome r =
        vandra(cwd, {"-host:" + dovecot->host(), "-port:" + std::to_string(dovecot->pop3Port()),
                     "-user:" + user.name, "-pass:not-" + user.password});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Could not log in as '" + user.name + "' to: " + dovecot->host() + ":" +
                              std::to_string(dovecot->pop3Port()) + "\n-ERR ",
                          0),
              0u)
        << r.err;
    // The wrong password is "not-" plus the right one, so this one search would find either of
    // them in the output.
    EXPECT_EQ(r.err.find(user.password), std::string::npos);
    EXPECT_EQ(r.out.find(user.password), std::string::npos);
}

// Trusts the harness's CA for the TLS runs of one test.
class TrustedCa {
public:
    // The variable is set for the whole process, which reaches the program because vandra() runs
    // it in this same process. The old value is copied at once, since setenv() may make the
    // pointer from getenv() invalid.
    explicit TrustedCa(const std::string& file) {
        const char* old = getenv("SSL_CERT_FILE");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    // Puts the environment back even when an ASSERT leaves the test early, so that later tests do
    // not inherit this CA.
    ~TrustedCa() {
        if (had_) {
            setenv("SSL_CERT_FILE", old_.c_str(), 1);
        } else {
            unsetenv("SSL_CERT_FILE");
        }
    }

private:
    // Tells a variable that was not set from one set to an empty value, so that each is restored
    // as it was.
    bool had_ = false;
    std::string old_;
};

TEST(ReceiveServerTest, ReadsOverImplicitTlsAndAfterStls) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("over tls", "private words\n")});
    TempDir cwd;
    const TrustedCa ca(dovecot->caFile().string());
    // The port is left out because the two runs need different ones: the first takes it from the
    // configuration file, the second from "-port".
    const std::vector<std::string> login{"-host:" + dovecot->host(), "-user:" + user.name,
                                         "-pass:" + user.password};

    // "-ssl" chooses the POP3S port 995; the configuration file moves it.
    cwd.write("vandra.txt", "POP3_PORT " + std::to_string(dovecot->pop3sPort()) + "\n");
    const Outcome implicit = vandra(cwd, login + std::vector<std::string>{"-ssl", "-config"});
    EXPECT_EQ(implicit.code, 0) << implicit.err;
    EXPECT_NE(implicit.out.find("1. over tls\n"), std::string::npos) << implicit.out;
    EXPECT_NE(implicit.out.find("private words\n"), std::string::npos);

    // This run starts in plain text on the POP3 port and changes to TLS with STLS.
    const Outcome upgraded =
        vandra(cwd, login + std::vector<std::string>{
                                "-tls", "-v", "-port:" + std::to_string(dovecot->pop3Port())});
    EXPECT_EQ(upgraded.code, 0) << upgraded.err;
    // "-v" writes the dialogue to the output, so the accepted STLS proves that the session was
    // upgraded and the message not simply read in plain text.
    EXPECT_NE(upgraded.out.find("STLS\n+OK"), std::string::npos) << upgraded.out;
    EXPECT_NE(upgraded.out.find("private words\n"), std::string::npos);
}

TEST(ReceiveServerTest, UntrustedServerIsNotReadOverTls) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    TempDir cwd;
    const TrustedCa none(cwd.write("no-ca.pem", ""));  // the test CA is trusted nowhere else
    const Outcome r =
        vandra(cwd, {"-host:" + dovecot->host(), "-port:" + std::to_string(dovecot->pop3Port()),
                     "-tls", "-user:" + user.name, "-pass:" + user.password});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Could not connect to: " + dovecot->host() + ":" +
                              std::to_string(dovecot->pop3Port()) +
                              ", error= -71 (TLS failure)\nTLS failed: ",
                          0),
              0u)
        << r.err;
}

TEST(ReceiveServerTest, TraceNeverShowsThePassword) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("traced", "x\n")});
    TempDir cwd;
    const Outcome r = vandra(cwd, mailbox(*dovecot, user) + std::vector<std::string>{"-v", "-br"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The USER line shows that the trace covers the login; without this check, an empty trace
    // would pass the password test below.
    EXPECT_NE(r.out.find("USER " + user.name + "\n"), std::string::npos) << r.out;
    // TOP takes a message number and a count of body lines, so this asks for the headers of
    // message 1 and one line of its body.
    EXPECT_NE(r.out.find("TOP 1 1\n"), std::string::npos);
    EXPECT_EQ(r.out.find(user.password), std::string::npos);
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

// Another session deletes message 2 while this run walks the mailbox: the
// "-exec:" command of message 1 is that other session (a second run of the
// program with "-rm"), so the message is gone after this run listed it.
TEST(ReceiveServerTest, AMessageDeletedByAnotherSessionIsSkipped) {
    NEED_DOVECOT(dovecot);
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "IMAP" : "POP3");
        const MailUser user = dovecot->addUser();
        deliverAll(*dovecot, user,
                   {message("one", "1\n"), message("two", "2\n"), message("three", "3\n")});
        TempDir cwd;
        const std::string port = std::to_string(imap ? dovecot->imapPort() : dovecot->pop3Port());
        std::vector<std::string> login = {"-host:" + dovecot->host(), "-port:" + port,
                                          "-user:" + user.name, "-pass:" + user.password};
        if (imap) login.push_back("-imap");
        std::string other = "'" + vandraBinary() + "'";
        for (const std::string& arg : login) other += " '" + arg + "'";
        other += " -first:2 -msg:2 -rm -purge -q '-exec:cat >/dev/null'";
        cwd.write("other.sh", "[ -e deleted ] || { touch deleted; " + other +
                                  " >other.out 2>&1; }\ncat >>handled.txt\n");
        const Outcome r = vandra(cwd, login + std::vector<std::string>{"-exec:sh other.sh", "-rm"});
        EXPECT_EQ(cwd.read("other.out"), "");
        EXPECT_EQ(r.code, 0) << r.err;
        // POP3: "-ERR Message 2 expunged."; IMAP: the UID FETCH finds nothing.
        EXPECT_EQ(r.err.rfind("Could not retrieve message (2/2), error= -1 (gone from the "
                              "server, skipped): ",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The third message is still the third, and is handled and deleted.
        EXPECT_EQ(cwd.read("handled.txt"), "1\n3\n");
        EXPECT_NE(r.out.find("Deleted message #3"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace vandra::test
