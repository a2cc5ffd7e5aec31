// OAuth 2.0 logins against the real servers: a Dovecot whose oauth2 passdb
// asks this test's introspection endpoint about every token, and a Postfix
// that takes SMTP AUTH from that Dovecot. Both offer only OAUTHBEARER and
// XOAUTH2. A good token sends, reads and stores; an expired one fails with
// the server's words, and nothing is deleted; the token never shows.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "DovecotServer.h"
#include "IntrospectionEndpoint.h"
#include "PostfixServer.h"
#include "support/LoopbackListener.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The three servers are static, started once and shared by the tests of this suite, while each
// test gets a mail user of its own. Message counts therefore start at zero in every test, whatever
// ran before it.
class OAuthServerTest : public ::testing::Test {
protected:
    // The order matters: Dovecot's options need the URL of the running endpoint, and Postfix is
    // started with the Dovecot it asks about logins. A step that fails leaves the later pointers
    // null and its reason in problem_.
    static void SetUpTestSuite() {
        endpoint_ = std::make_unique<IntrospectionEndpoint>();
        if (!endpoint_->start(problem_)) return;
        DovecotServer::Options options;
        options.oauthIntrospection = endpoint_->url();
        dovecot_ = DovecotServer::start(problem_, options);
        if (dovecot_) postfix_ = PostfixServer::start(*dovecot_, problem_);
    }
    // Stops the servers in the reverse order of their start, so that none outlives by design the
    // one it depends on: Postfix uses Dovecot, and Dovecot asks the endpoint.
    static void TearDownTestSuite() {
        postfix_.reset();
        dovecot_.reset();
        endpoint_.reset();
    }
    void SetUp() override {
        // Postfix comes last in the suite's setup, so a non-null postfix_ means that the endpoint
        // and Dovecot are up too. A fatal failure here keeps the test body from running.
        ASSERT_NE(postfix_, nullptr) << problem_;
        user_ = dovecot_->addUser();
        ASSERT_FALSE(user_.name.empty());
    }

    // Arguments for one mail the user sends to itself, so that each successful run adds one
    // message to the INBOX the test counts. The port must stay the second element: the STARTTLS
    // run replaces it by index.
    std::vector<std::string> smtp(const std::string& token) const {
        return {"-host:127.0.0.1",
                "-port:" + std::to_string(postfix_->smtpAuthPort()),
                "-user:" + user_.name,
                "-pass:" + token,
                "-from:" + user_.address,
                "-to:" + user_.address,
                "-s:by token",
                "-msg:text"};
    }
    // The login arguments for reading: IMAP when imap is true, otherwise POP3. The caller adds
    // what the run is to do.
    std::vector<std::string> reader(bool imap, const std::string& token) const {
        std::vector<std::string> args = {
            "-host:127.0.0.1",
            "-port:" + std::to_string(imap ? dovecot_->imapPort() : dovecot_->pop3Port()),
            "-user:" + user_.name, "-pass:" + token};
        if (imap) args.push_back("-imap");
        return args;
    }
    // Two messages in the user's INBOX.
    void deliverTwo() {
        std::string error;
        for (const char* subject : {"one", "two"}) {
            // A failed ASSERT leaves only this helper, not the calling test, though the test is
            // still marked as failed.
            ASSERT_FALSE(dovecot_
                             ->deliver(user_.name,
                                       std::string("Subject: ") + subject + "\r\n\r\nx\r\n", error)
                             .empty())
                << error;
        }
    }

    static std::unique_ptr<IntrospectionEndpoint> endpoint_;
    static std::unique_ptr<DovecotServer> dovecot_;
    static std::unique_ptr<PostfixServer> postfix_;
    static std::string problem_;
    MailUser user_;
};

std::unique_ptr<IntrospectionEndpoint> OAuthServerTest::endpoint_;
std::unique_ptr<DovecotServer> OAuthServerTest::dovecot_;
std::unique_ptr<PostfixServer> OAuthServerTest::postfix_;
std::string OAuthServerTest::problem_;

// Joins two argument lists. The left one is taken by value, so the caller's list stays as it was.
// It has to live in the tests' own namespace, because argument-dependent lookup for these vectors
// searches only std.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The message count links the steps: three SMTP runs deliver three messages, the POP3 and IMAP
// runs report 3, and the APPEND makes it 4. Each step needs those before it.
TEST_F(OAuthServerTest, AGoodTokenSendsReadsAndStores) {
    // The user's name makes the token distinct from those other tests add to the shared endpoint.
    const std::string shortToken = "ya29.short-" + user_.name;
    // Beyond SMTP's 512 bytes and POP3's 255 with its initial response: the
    // response waits for the server's empty challenge.
    const std::string longToken = "ya29." + std::string(700, 'L') + "-" + user_.name;
    endpoint_->addToken(shortToken, user_.name, std::chrono::hours(1));
    endpoint_->addToken(longToken, user_.name, std::chrono::hours(1));
    VandraRun run;
    run.dir().write("token", longToken + "\n");

    // The server offers only the two: OAUTHBEARER without being asked.
    RunResult r = run.run(smtp(shortToken) + std::vector<std::string>{"-v"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("AUTH OAUTHBEARER *****"));
    // The word "unused" was never added as a token, so a successful login shows that the output of
    // -passcmd is taken over -pass:.
    r = run.run(smtp("unused") +
                std::vector<std::string>{"-passcmd:cat token", "-sasl:xoauth2", "-v"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The line break right after the mechanism shows that the long token was not sent along with
    // AUTH; with the short one the masked response stands on the same line.
    EXPECT_THAT(r.out, AllOf(HasSubstr("AUTH XOAUTH2\n"), HasSubstr("*****")));
    // Over STARTTLS the mechanisms are those the server names after it.
    run.env("SSL_CERT_FILE", dovecot_->caFile().string());
    std::vector<std::string> submission = smtp(shortToken);
    // Element 1 is the -port: option of smtp(); only the port changes, from the AUTH port to the
    // submission port.
    submission[1] = "-port:" + std::to_string(postfix_->submissionPort());
    r = run.run(submission + std::vector<std::string>{"-tls"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, AllOf(Not(HasSubstr(shortToken)), Not(HasSubstr(longToken))));
    // Postfix delivers after it has accepted a mail, so the test waits for the three. This is an
    // ASSERT because the exit codes below depend on the count.
    ASSERT_EQ(dovecot_->maildir(user_.name).waitForMessages(3).size(), 3u);

    // "-xit" exits with the number of messages: the three just sent.
    r = run.run(reader(false, "unused") +
                std::vector<std::string>{"-passcmd:cat token", "-sasl:oauthbearer", "-xit", "-v"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("AUTH OAUTHBEARER\n"));
    // Without -sasl: the run picks OAUTHBEARER itself, here over IMAP; the certificate file set
    // above still applies to this run's -tls.
    r = run.run(reader(true, shortToken) + std::vector<std::string>{"-tls", "-xit", "-v"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("AUTHENTICATE OAUTHBEARER *****"));
    EXPECT_THAT(r.out + r.err, AllOf(Not(HasSubstr(shortToken)), Not(HasSubstr(longToken))));

    // Stored with APPEND: the fourth message of the INBOX; the mechanism from
    // the configuration file.
    run.dir().write("vandra.txt", "SASL xoauth2\n");
    // No -sasl: is given, and the runs above chose OAUTHBEARER by default, so XOAUTH2 in the trace
    // can only come from the file.
    r = run.run(reader(true, shortToken) +
                std::vector<std::string>{"-config", "-v", "-from:" + user_.address,
                                         "-to:" + user_.address, "-s:stored", "-msg:kept",
                                         "-mbox:INBOX"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dovecot_->maildir(user_.name).waitForMessages(4).size(), 4u);
    EXPECT_THAT(r.out, HasSubstr("AUTHENTICATE XOAUTH2 *****"));
    // Six runs logged in: three by SMTP, one by POP3, two by IMAP. The comparison leaves room for
    // a server that asks more than once per login.
    EXPECT_GE(endpoint_->questions(), 6);
}

TEST_F(OAuthServerTest, AnExpiredTokenFailsWithTheServersWordsAndDeletesNothing) {
    const std::string token = "ya29.expired-" + user_.name;
    // The negative lifetime puts the expiry one hour in the past: the endpoint knows the token,
    // but it is no longer valid.
    endpoint_->addToken(token, user_.name, -std::chrono::hours(1));
    deliverTwo();
    VandraRun run;

    RunResult r = run.run(smtp(token));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err,
                HasSubstr("Could not log in: Status: 535 5.7.8 Error: authentication "
                          "failed: (reason unavailable); the server's error: status invalid_token "
                          "(at AUTH)"));

    // With a working login -rm would delete the two messages, so the final count of 2 proves that
    // the run stopped at the login.
    r = run.run(reader(false, token) + std::vector<std::string>{"-sasl:oauthbearer", "-rm"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("-ERR [AUTH] Authentication failed.; the server's error: "
                                 "status invalid_token"));
    // The error details depend on the mechanism: XOAUTH2 brings a numeric status with schemes and
    // scope, OAUTHBEARER the word invalid_token.
    r = run.run(reader(true, token) + std::vector<std::string>{"-sasl:xoauth2", "-rm"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("NO [AUTHENTICATIONFAILED] Authentication failed.; the "
                                 "server's error: status 401, schemes bearer, scope mail"));
    // This run would store a message, which would raise the final count to 3.
    r = run.run(reader(true, token) + std::vector<std::string>{"-from:" + user_.address,
                                                               "-to:" + user_.address,
                                                               "-s:not stored", "-mbox:INBOX"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_THAT(r.err, HasSubstr("status invalid_token"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(token)));

    // Both messages are still there, and nothing was stored.
    EXPECT_EQ(dovecot_->maildir(user_.name).messages().size(), 2u);
}

// Needs no mail server, hence no fixture: a bare listening socket is enough to notice a connection
// attempt.
TEST(OAuthLoginOptionTest, AnUnknownMechanismEndsTheRunBeforeItConnects) {
    LoopbackListener listener = listenOnLoopback(4);
    ASSERT_GE(listener.socket, 0) << listener.error;
    VandraRun run;
    // The arguments are otherwise complete for sending a mail, so the mechanism is the one thing
    // that can end the run early.
    const RunResult r = run.run({"-host:127.0.0.1", "-port:" + std::to_string(listener.port),
                                 "-user:me", "-pass:tok", "-sasl:cram-md5", "-from:me@example.test",
                                 "-to:you@example.test", "-msg:x"});
    EXPECT_EQ(r.exitCode, 1);
    // Compares the whole error output, so a further message, such as one about a failed
    // connection, would fail the test as well.
    EXPECT_EQ(r.err, "Unknown login mechanism 'cram-md5' (-sasl: takes oauthbearer or xoauth2)\n");
    // Nobody knocked.
    EXPECT_TRUE(nobodyKnocked(listener));
    ::close(listener.socket);
}

}  // namespace
}  // namespace vandra::test
