// Logins with the password from ~/.netrc (a temporary HOME) against the real
// servers: Dovecot over POP3 and IMAP, Postfix with SMTP AUTH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// A run whose HOME holds a .netrc with the given text and mode.
struct NetrcRun {
    NetrcRun(const std::string& text, mode_t mode) {
        const std::string path = home.write(".netrc", text);
        ::chmod(path.c_str(), mode);
        run.env("HOME", home.path().string());
    }
    TempDir home;
    VandraRun run;
};

std::string entry(const std::string& host, const MailUser& user) {
    return "machine " + host + "\n  login " + user.name + "\n  password " + user.password + "\n";
}

TEST(NetrcServerTest, ReadsMailWithThePasswordOfTheMachineEntry) {
    DovecotServer* dovecot = MailServers::dovecot();
    ASSERT_NE(dovecot, nullptr) << MailServers::problem();
    const MailUser user = dovecot->addUser();
    std::string error;
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(dovecot->deliver(user.name, "Subject: n\r\n\r\nbody\r\n", error).empty())
            << error;
    }
    const struct {
        const char* name;
        std::vector<std::string> args;
    } modes[] = {
        {"pop3", {"-port:" + std::to_string(dovecot->pop3Port())}},
        {"imap", {"-imap", "-port:" + std::to_string(dovecot->imapPort())}},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::vector<std::string> args = mode.args;
        args.insert(args.end(), {"-host:" + dovecot->host(), "-user:" + user.name, "-xit"});

        NetrcRun netrc("machine other.example.org login " + user.name + " password wrong\n" +
                           entry(dovecot->host(), user),
                       0600);
        const RunResult r = netrc.run.run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Password:")));

        // A file that others can read is not used: the console prompt comes
        // instead (no input here), and no login is tried.
        NetrcRun open(entry(dovecot->host(), user), 0644);
        const RunResult refused = open.run.run(args);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_THAT(refused.err, HasSubstr("/.netrc' not used: others can read or change it"));
        EXPECT_THAT(refused.err, HasSubstr("Missing password"));
    }
}

TEST(NetrcServerTest, SendsThroughSmtpAuthWithTheDefaultEntry) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser user = MailServers::dovecot()->addUser();
    const Maildir box = postfix->dovecot().maildir(user.name);
    const std::size_t before = box.messages().size();
    const std::vector<std::string> args = {
        "-host:" + postfix->host(), "-port:" + std::to_string(postfix->smtpAuthPort()),
        "-from:" + user.address,    "-to:" + user.address,
        "-msg:netrc login",         "-user:" + user.name};

    NetrcRun netrc("default login " + user.name + " password " + user.password + "\n", 0600);
    const RunResult r = netrc.run.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(box.waitForMessages(before + 1).size(), before + 1);

    // Another user's entry gives no password: the server refuses the login.
    NetrcRun other("default login someone-else password " + user.password + "\n", 0600);
    const RunResult refused = other.run.run(args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("535 "));
}

}  // namespace
}  // namespace vandra::test
