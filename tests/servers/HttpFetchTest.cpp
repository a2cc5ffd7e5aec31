// The HTTP client against a real Apache on loopback (files, Basic
// authentication, redirects, cookies, HTTPS with the harness's CA), through a
// real tinyproxy, and "-url:" attachments sent through Postfix and decoded by
// another MIME implementation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "net/HttpClient.h"
#include "servers/ApacheServer.h"
#include "servers/MailServers.h"
#include "servers/ServerFiles.h"
#include "servers/TinyproxyServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// Runs one Apache for the whole suite and fetches known documents from it, first with the client
// class directly, then through the program's URL option. The documents are computed from their
// size alone, so a test rebuilds the expected bytes and compares them with what landed in a
// directory of its own. Server, work directory and start-up error are shared; clients, proxies and
// trust settings are made where needed. The tests read a fetch by its return value: 1 for a stored
// document, 0 for a refusal such as 404, -1 when no final answer was reached.
std::string binaryDocument(std::size_t size) {
    std::string data(size, '\0');
    // Since 131 is odd, a run of 256 bytes holds each byte value once, with NUL, CR and LF among
    // them, and i / 256 shifts the next run. Byte 0 is 0 and byte 1 is 131; byte 256 comes from
    // 33536 + 1, whose low byte is 1. A lost or doubled 256-byte block therefore shows.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
    return data;
}

// Compares two documents without printing megabytes of bytes on a mismatch.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    // When one document is a prefix of the other, the loop stops at the shorter length: 100 good
    // bytes out of 300 report a first difference at 100, which tells a truncated file from a
    // damaged one.
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, expected "
                                         << expected.size() << ", first difference at " << at;
}

// Points the TLS library at a CA file for one scope.
class TrustedCa {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // variable belongs to the whole process, so the object must exist before the fetch that
    // depends on it, and nested scopes have to end in reverse order.
    explicit TrustedCa(const std::string& file) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustedCa() {
        // An optional keeps "was not set" apart from "was set to an empty string", so the
        // environment is put back exactly.
        if (saved_) {
            setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        } else {
            unsetenv("SSL_CERT_FILE");
        }
    }

private:
    std::optional<std::string> saved_;
};

// gtest builds a new fixture object for each test, so out_ starts fresh every time, while the
// static members last for the suite.
class HttpFetchTest : public ::testing::Test {
protected:
    // A failure here is stored in problem_ and apache_ stays null; SetUp then turns that into a
    // failure of each test, with the reason.
    static void SetUpTestSuite() {
        work_ = new TempDir();
        std::string error;
        const std::string passwords = (work_->path() / "htpasswd").string();
        if (!ApacheServer::writePasswordFile(passwords, "bob", "b0b pass", error)) {
            problem_ = error;
            return;
        }
        // The children (www-data) read the password file.
        std::filesystem::permissions(work_->path(), std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        // The doubled backslashes reach the script as \r\n for the shell's printf to expand, while
        // the plain \n ends the script's own lines. The empty line after Location closes the CGI
        // header.
        const std::string relative = work_->write(
            "relative.cgi",
            "#!/bin/sh\nprintf 'Status: 302 Found\\r\\nLocation: ../data.bin\\r\\n\\r\\n'\n");
        // Apache runs the script under its own account, so the execute bits must be open to others
        // too.
        std::filesystem::permissions(relative, std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        ApacheOptions options;
        options.tls = true;
        // Each block serves one test: a password for /private/, two redirects to a document, a
        // pair that point at each other, and a cookie handed out by /login.txt. The rewrite rule
        // answers 403 under /members/ unless the request carries that cookie. Its pattern begins
        // with a slash because rules at server level see the full URL path.
        options.extraConfig =
            "<Location /private/>\n  AuthType Basic\n  AuthName \"test\"\n  AuthUserFile \"" +
            passwords +
            "\"\n  Require valid-user\n</Location>\n"
            // The absolute form: Apache makes the Location a whole URL.
            "Redirect 302 /moved.bin /data.bin\n"
            // The relative form, as some servers send it (a script's own
            // Location goes out as it stands).
            "ScriptAlias /deep/dir/rel.bin \"" +
            relative + "\"\n<Directory \"" + work_->path().string() +
            "\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n"
            "Redirect 302 /loop1 /loop2\nRedirect 302 /loop2 /loop1\n"
            "<Location /login.txt>\n  Header always set Set-Cookie \"session=abc123; path=/\"\n"
            "</Location>\n"
            "RewriteEngine On\nRewriteCond %{HTTP_COOKIE} !session=abc123\n"
            "RewriteRule ^/members/ - [F]\n";
        // release() hands ownership to the static pointer, which TearDownTestSuite deletes.
        apache_ = ApacheServer::start(options, error).release();
        if (apache_ == nullptr) {
            problem_ = error;
            return;
        }
        const std::filesystem::path root = apache_->documentRoot();
        for (const auto& dir : {"private", "members", "deep/dir"}) {
            std::filesystem::create_directories(root / dir);
        }
        // The chain stops at the first failed write, so error still describes that one. Mode 0644
        // lets Apache's children read the files.
        const bool written =
            ServerFiles::write(root / "data.bin", binaryDocument(300000), 0644, error) &&
            ServerFiles::write(root / "private/secret.bin", binaryDocument(5000), 0644, error) &&
            ServerFiles::write(root / "login.txt", "welcome\n", 0644, error) &&
            ServerFiles::write(root / "members/list.txt", "members only\n", 0644, error);
        if (!written) problem_ = error;
    }
    static void TearDownTestSuite() {
        // The server goes first, because its configuration names the password file and script
        // inside work_.
        delete apache_;
        apache_ = nullptr;
        delete work_;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use apache_
    // without checking it.
    void SetUp() override { ASSERT_NE(apache_, nullptr) << problem_; }

    // Paths are given without a leading slash; the slash is added here.
    static std::string http(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(apache_->httpPort()) + "/" + path;
    }
    // The host is a parameter because it is also the name the certificate is checked against, and
    // the name a proxy sees in CONNECT.
    static std::string https(const std::string& path, const std::string& host = "localhost") {
        return "https://" + host + ":" + std::to_string(apache_->httpsPort()) + "/" + path;
    }
    std::string fetched() const { return out_.read("out.bin"); }
    std::string target() const { return out_.file("out.bin"); }

    static ApacheServer* apache_;
    static TempDir* work_;
    static std::string problem_;
    TempDir out_;
};
ApacheServer* HttpFetchTest::apache_ = nullptr;
TempDir* HttpFetchTest::work_ = nullptr;
std::string HttpFetchTest::problem_;

TEST_F(HttpFetchTest, FetchesFilesByteForByte) {
    HttpClient client;
    EXPECT_EQ(client.fetch(http("data.bin"), target(), 0), 1) << client.statusText();
    EXPECT_TRUE(sameBytes(fetched(), binaryDocument(300000)));
    EXPECT_EQ(client.statusCode(), 200);

    // A 404 is a completed exchange, hence 0 and not -1, and the error page must not be left
    // behind as the document.
    HttpClient missing;
    EXPECT_EQ(missing.fetch(http("nothing.bin"), out_.file("none"), 0), 0);
    EXPECT_EQ(missing.statusCode(), 404);
    EXPECT_FALSE(std::filesystem::exists(out_.file("none")));
}

TEST_F(HttpFetchTest, BasicCredentialsAfterTheChallenge) {
    HttpClient client;
    client.setCredentials("bob", "b0b pass");
    EXPECT_EQ(client.fetch(http("private/secret.bin"), target(), 0), 1) << client.statusText();
    EXPECT_TRUE(sameBytes(fetched(), binaryDocument(5000)));

    // A rejected password must end the fetch with the 401 instead of being offered again and
    // again.
    HttpClient wrong;
    wrong.setCredentials("bob", "guess");
    EXPECT_EQ(wrong.fetch(http("private/secret.bin"), out_.file("x"), 0), 0);
    EXPECT_EQ(wrong.statusCode(), 401);
}

TEST_F(HttpFetchTest, FollowsRedirectsAndStopsALoop) {
    for (const char* path : {"moved.bin", "deep/dir/rel.bin"}) {
        HttpClient client;
        EXPECT_EQ(client.fetch(http(path), target(), 0), 1) << path << ": " << client.statusText();
        EXPECT_TRUE(sameBytes(fetched(), binaryDocument(300000))) << path;
    }
    // Both addresses answer 302 without end, so the client's own limit has to stop the fetch. The
    // last status is no final answer, hence -1.
    HttpClient looping;
    EXPECT_EQ(looping.fetch(http("loop1"), target(), 0), -1);
    EXPECT_THAT(looping.statusText().str(), HasSubstr("TOO MANY REDIRECTS"));
}

TEST_F(HttpFetchTest, ACookieFromOnePageOpensAnother) {
    // Without the cookie the rewrite condition holds and the server refuses, which proves that the
    // success below comes from the cookie.
    HttpClient stranger;
    EXPECT_EQ(stranger.fetch(http("members/list.txt"), target(), 0), 0);
    EXPECT_EQ(stranger.statusCode(), 403);

    // Both fetches must use the same object, since the cookie lives in the client. Its path=/
    // makes a cookie set by /login.txt valid for /members/ as well.
    HttpClient client;
    EXPECT_EQ(client.fetch(http("login.txt"), target(), 0), 1);
    EXPECT_EQ(client.fetch(http("members/list.txt"), target(), 0), 1) << client.statusText();
    EXPECT_EQ(fetched(), "members only\n");
}

TEST_F(HttpFetchTest, HttpsIsVerifiedAgainstTheTrustedCa) {
    {
        TrustedCa trust(apache_->caFile().string());
        HttpClient client;
        EXPECT_EQ(client.fetch(https("data.bin"), target(), 0), 1) << client.statusText();
        EXPECT_TRUE(sameBytes(fetched(), binaryDocument(300000)));
    }
    // This CA did not issue Apache's certificate. The handshake must fail before a request is
    // sent, so the result is -1 and no file appears.
    TestCertificates others;
    ASSERT_TRUE(others.ok()) << others.error();
    TrustedCa trust(others.otherCaFile());
    HttpClient client;
    EXPECT_EQ(client.fetch(https("private/secret.bin"), out_.file("x"), 0), -1);
    EXPECT_EQ(client.statusText().str(),
              "500 localhost:" + std::to_string(apache_->httpsPort()) + " ENABLE SSL FAILED");
    EXPECT_FALSE(std::filesystem::exists(out_.file("x")));
}

TEST_F(HttpFetchTest, GoesThroughAProxyAndTunnelsHttps) {
    std::string error;
    const auto proxy = TinyproxyServer::start(error);
    ASSERT_NE(proxy, nullptr) << error;
    const std::string proxyPort = std::to_string(proxy->port());

    HttpClient client;
    client.setProxy(proxy->host(), proxyPort);
    EXPECT_EQ(client.fetch(http("data.bin"), target(), 0), 1) << client.statusText();
    EXPECT_TRUE(sameBytes(fetched(), binaryDocument(300000)));

    TrustedCa trust(apache_->caFile().string());
    HttpClient secure;
    secure.setProxy(proxy->host(), proxyPort);
    EXPECT_EQ(secure.fetch(https("login.txt", "127.0.0.1"), out_.file("login"), 0), 1)
        << secure.statusText();
    EXPECT_EQ(out_.read("login"), "welcome\n");

    // A direct connection would have delivered the same bytes, so the proxy's log is the proof of
    // the route: a full URL in the GET line for plain HTTP, and a CONNECT with host and port for
    // HTTPS.
    const std::string log = proxy->log();
    EXPECT_THAT(log, HasSubstr("GET http://127.0.0.1:" + std::to_string(apache_->httpPort()) +
                               "/data.bin HTTP/1.0"));
    EXPECT_THAT(log, HasSubstr("CONNECT 127.0.0.1:" + std::to_string(apache_->httpsPort())));
}

TEST_F(HttpFetchTest, UrlOptionFetchesOverVerifiedHttpsAndThroughTheSiteProxy) {
    std::string error;
    const auto proxy = TinyproxyServer::start(error);
    ASSERT_NE(proxy, nullptr) << error;
    VandraRun run;
    run.env("SSL_CERT_FILE", apache_->caFile().string());
    // The site file lies in the run's working directory, so the proxy comes from configuration and
    // not from an option.
    run.dir().write("vandra.txt", "PROXY_HOST " + proxy->host() + "\nPROXY_PORT " +
                                      std::to_string(proxy->port()) + "\n");
    const RunResult r =
        run.run({"-noop", "-url:" + https("data.bin"), "-url:" + http("login.txt")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sameBytes(run.dir().read("data.bin"), binaryDocument(300000)));
    EXPECT_EQ(run.dir().read("login.txt"), "welcome\n");
    EXPECT_THAT(proxy->log(),
                HasSubstr("CONNECT localhost:" + std::to_string(apache_->httpsPort())));
    EXPECT_THAT(proxy->log(), HasSubstr("GET " + http("login.txt")));

    TestCertificates others;
    ASSERT_TRUE(others.ok()) << others.error();
    // A separate run has its own directory, so a data.bin from the first run cannot hide a failure
    // here. The refused certificate surfaces as a warning with 0 in place of an HTTP status.
    VandraRun untrusted;
    untrusted.env("SSL_CERT_FILE", others.otherCaFile());
    const RunResult refused = untrusted.run({"-noop", "-url:" + https("data.bin")});
    EXPECT_EQ(refused.err, "WARNING: URL '" + https("data.bin") + "' does not exist! (0)\n");
    EXPECT_FALSE(std::filesystem::exists(untrusted.dir().path() / "data.bin"));
}

TEST_F(HttpFetchTest, AUrlAttachmentArrivesThroughPostfixByteForByte) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser user = MailServers::dovecot()->addUser();
    const Maildir box = postfix->dovecot().maildir(user.name);
    // The new message is recognised by the count going up by one.
    const std::size_t before = box.messages().size();

    VandraRun run;
    // The run is given a relative directory, which must exist in its working directory beforehand.
    std::filesystem::create_directories(run.dir().path() / "downloads");
    const RunResult r =
        run.run({"-host:" + postfix->host(), "-port:" + std::to_string(postfix->smtpPort()),
                 "-from:carol@other.test", "-to:" + user.address, "-s:fetched", "-msg:the document",
                 "-extract:downloads", "-url:" + http("moved.bin") + "|report.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("(with 1 attachments)"));
    EXPECT_TRUE(sameBytes(run.dir().read("downloads/report.bin"), binaryDocument(300000)));

    // Postfix delivers after the program has exited, so the mailbox has to be waited for.
    const auto files = box.waitForMessages(before + 1);
    ASSERT_EQ(files.size(), before + 1) << "see " << postfix->logFile();
    VandraRun check;
    check.dir().write("message.eml", Maildir::read(files.back()));
    // The checker writes the decoded part to a file called 1 and names it in its output, which
    // links the file name to the bytes compared below.
    const RunResult parsed = check.runProgram(
        {"/usr/bin/python3", std::string(VANDRA_SOURCE_DIR) + "/tests/compose/mime_check.py",
         check.dir().file("message.eml"), check.dir().path().string()});
    EXPECT_THAT(parsed.out, HasSubstr(" report.bin 1"));
    EXPECT_THAT(parsed.out, ::testing::Not(HasSubstr("DEFECT")));
    EXPECT_TRUE(sameBytes(check.dir().read("1"), binaryDocument(300000)));
}

}  // namespace
}  // namespace vandra::test
