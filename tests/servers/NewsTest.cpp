// Posting to a real news server (INN on loopback) that wants AUTHINFO
// before it takes an article; each article is read back with the harness's
// own client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "proto/NntpSender.h"
#include "send/DriverRun.h"
#include "servers/NewsServer.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A macro and not a function, because ASSERT_NE returns from the function it stands in: without a
// server the test itself has to end, not a helper.
#define NEED_NEWS(name)                      \
    NewsServer* name = NewsServer::shared(); \
    ASSERT_NE(name, nullptr) << NewsServer::problem()

// A subject no other article of this or an earlier run carries.
std::string uniqueSubject(const std::string& what) {
    // The counter tells the subjects of one process apart, process id and time those of different
    // runs, as in "plain post 812-1-1700000000". The tests find their article by subject alone, so
    // a repeated one could bring back the wrong article.
    static std::atomic<int> counter{0};
    return what + " " + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(::time(nullptr));
}

// The second line starts with a dot to exercise dot-stuffing: sent as it is, it would lose that
// dot on the server.
const char kBody[] = "first line\r\n.leading dot\r\nlast line\r\n";

// One run of the program (send driver included) in the test process:
// "-news" with the server, the sender, the group, a subject and a body file.
DriverResult post(const NewsServer& news, const std::string& subject,
                  const std::vector<std::string>& more) {
    DriverRun run;
    run.dir().write("body.txt", kBody);
    std::vector<std::string> args = {"-news",
                                     "-host:" + news.host(),
                                     "-port:" + std::to_string(news.port()),
                                     "-from:Alice <alice@example.test>",
                                     "-to:" + std::string(NewsServer::kGroup),
                                     "-s:" + subject,
                                     "-file:body.txt"};
    // The caller's options go last; with an empty list the post is tried without a login.
    args.insert(args.end(), more.begin(), more.end());
    return run.run(args);
}

// Posts once without and once with -noarchive, and checks the article as the server returns it
// besides what the program reports.
TEST(NewsServerPosting, VandraPostsWithUserAndPassword) {
    NEED_NEWS(news);
    for (const bool noArchive : {false, true}) {
        const std::string subject = uniqueSubject(noArchive ? "no archive" : "plain post");
        std::vector<std::string> more = {"-user:" + news->alice().name,
                                         "-pass:" + news->alice().password};
        if (noArchive) more.push_back("-noarchive");
        const DriverResult result = post(*news, subject, more);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_THAT(result.out, HasSubstr("Sent ")) << result.err;

        std::string error;
        const std::string article = news->article(NewsServer::kGroup, subject, error);
        // The checks below need the text, so a missing article ends the test here with the reason
        // from article().
        ASSERT_FALSE(article.empty()) << error;
        EXPECT_THAT(article, HasSubstr("\r\nNewsgroups: local.test\r\n"));
        EXPECT_THAT(article, HasSubstr("From: Alice <alice@example.test>\r\n"));
        // Dot-stuffed on the wire, stored with its one dot.
        EXPECT_THAT(article, HasSubstr("\r\n\r\nfirst line\r\n.leading dot\r\nlast line\r\n"));
        const std::size_t mailer = article.find("\r\nX-Mailer: ");
        ASSERT_NE(mailer, std::string::npos) << article;
        const std::size_t marker = article.find("\r\nX-no-archive: yes\r\n");
        // The two values are positions in the text, so the archive line must stand before
        // X-Mailer. A missing line fails as well, since npos is the largest size_t and not less
        // than any position.
        if (noArchive) {
            EXPECT_LT(marker, mailer) << article;
        } else {
            EXPECT_EQ(marker, std::string::npos) << article;
        }
    }
}

// "-imap" after "-news" (for a run that also reads a folder) leaves the
// article to the news server's client.
TEST(NewsServerPosting, AnImapOptionAfterTheNewsOptionStillPostsTheArticle) {
    NEED_NEWS(news);
    const std::string subject = uniqueSubject("imap option");
    const DriverResult result =
        post(*news, subject,
             {"-imap", "-user:" + news->alice().name, "-pass:" + news->alice().password});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string error;
    EXPECT_THAT(news->article(NewsServer::kGroup, subject, error), HasSubstr("\r\nNewsgroups: "))
        << error;
}

// Looks at both sides: the program must report the failure by exit code and status, and the server
// must hold no article with that subject.
TEST(NewsServerPosting, WithoutAValidLoginNothingIsPosted) {
    NEED_NEWS(news);
    const struct {
        const char* name;
        std::vector<std::string> login;
        const char* status;
    } cases[] = {
        // Without a user the login the server asks for cannot succeed.
        {"no user", {}, "Status: "},
        // S: 481 Authentication failed
        {"wrong password", {"-user:" + news->alice().name, "-pass:wrong"}, "Status: 481"},
    };
    for (const auto& c : cases) {
        // A subject for each case, so an article let through in one cannot be taken for the
        // other's.
        const std::string subject = uniqueSubject(c.name);
        const DriverResult result = post(*news, subject, c.login);
        EXPECT_EQ(result.exitCode, 1) << c.name << result.out;
        EXPECT_THAT(result.err, HasSubstr("Could not send:")) << c.name;
        EXPECT_THAT(result.err, HasSubstr(c.status)) << c.name;
        EXPECT_THAT(result.out, Not(HasSubstr("Sent "))) << c.name;
        std::string error;
        EXPECT_EQ(news->article(NewsServer::kGroup, subject, error), "") << c.name;
    }
}

// Drives NntpSender directly instead of the whole program, which allows two articles over one
// connection.
TEST(NewsServerPosting, TheSenderPostsToTwoGroupsAfterTheServersLoginRequest) {
    NEED_NEWS(news);
    const std::string subject = uniqueSubject("two groups");
    NntpSender sender;
    sender.quotedPrintable = 0;
    ASSERT_EQ(sender.open(news->host(), std::to_string(news->port())), 1) << sender.status;
    ASSERT_EQ(sender.login(news->bob().name, news->bob().password), 1);
    const std::string body = "to both groups\r\n";
    // The list has a blank after its comma, while the Newsgroups line checked below is expected
    // without one.
    EXPECT_EQ(sender.sendWithStrings("bob@example.test", "", "local.test, local.other", subject,
                                     body.data(), static_cast<int>(body.size()), "", "", "", ""),
              1)
        << sender.status;
    // A second article on the same connection needs no new login.
    const std::string again = uniqueSubject("second on one connection");
    // Goes to local.other alone and under its own subject, so finding it later shows that this
    // second call worked, not the first.
    EXPECT_EQ(sender.sendWithStrings("bob@example.test", "", "local.other", again, body.data(),
                                     static_cast<int>(body.size()), "", "", "", ""),
              1)
        << sender.status;
    // The reading below does not need this session: article() opens a connection of its own for
    // each call.
    sender.closeSession();

    // One article filed in two groups: the same subject must turn up in both, with both names in
    // its header.
    for (const char* group : {NewsServer::kGroup, NewsServer::kOtherGroup}) {
        std::string error;
        const std::string article = news->article(group, subject, error);
        ASSERT_FALSE(article.empty()) << group << ": " << error;
        EXPECT_THAT(article, HasSubstr("\r\nNewsgroups: local.test,local.other\r\n"));
    }
    std::string error;
    // An empty string is how article() says "not found", with the reason in error.
    EXPECT_NE(news->article(NewsServer::kOtherGroup, again, error), "") << error;
}

}  // namespace
}  // namespace vandra::test
