// The password from a command, against the real servers: Postfix's SMTP AUTH
// and Dovecot's POP3 take it, the "-v" trace shows neither the command nor
// the password, and a failing command ends the run before it connects.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "servers/MailServers.h"
#include "support/LoopbackListener.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PassCommandTest, LogsInWithThePrintedPassword) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    DovecotServer& dovecot = *MailServers::dovecot();
    const MailUser user = dovecot.addUser();
    // The command names the password only through a file, so that the trace
    // can be searched for both.
    VandraRun run;
    run.dir().write("secret", user.password + "\nnot this line\n");
    const std::string command = "-passcmd:cat secret";

    // SMTP AUTH is required on this port.
    RunResult r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(postfix->smtpAuthPort()),
                           "-user:" + user.name, command, "-from:" + user.address,
                           "-to:" + user.address, "-s:by command", "-msg:text", "-v"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& shown : {r.out, r.err}) {
        EXPECT_THAT(shown, Not(HasSubstr(user.password)));
        EXPECT_THAT(shown, Not(HasSubstr("cat secret")));
    }
    ASSERT_EQ(dovecot.maildir(user.name).waitForMessages(1).size(), 1u);

    // POP3: "-xit" exits with the number of messages, here the one just sent
    // and one more.
    std::string error;
    ASSERT_FALSE(dovecot.deliver(user.name, "Subject: two\r\n\r\nx\r\n", error).empty()) << error;
    r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(dovecot.pop3Port()),
                 "-user:" + user.name, command, "-xit", "-v"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(user.password)));
}

TEST(PassCommandTest, AFailingCommandEndsTheRunBeforeItConnects) {
    LoopbackListener listener = listenOnLoopback(4);
    ASSERT_GE(listener.socket, 0) << listener.error;
    const struct {
        const char* command;
        const char* err;
    } cases[] = {
        {"-passcmd:echo s3cret; exit 2",
         "Could not get the password: the password command failed (exit status 2)\n"},
        {"-passcmd:true", "Could not get the password: the password command printed no password\n"},
    };
    for (const auto& c : cases) {
        VandraRun run;
        const RunResult r =
            run.run({"-host:127.0.0.1", "-port:" + std::to_string(listener.port), "-user:me",
                     c.command, "-from:me@example.test", "-to:you@example.test", "-msg:x", "-v"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_THAT(r.out, Not(HasSubstr("s3cret")));
    }
    // Nobody knocked.
    EXPECT_TRUE(nobodyKnocked(listener));
    ::close(listener.socket);
}

}  // namespace
}  // namespace vandra::test
