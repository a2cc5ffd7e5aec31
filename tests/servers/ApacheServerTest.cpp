// The web server harness's own checks, spoken to with a plain socket
// (LineClient): static files over HTTP and HTTPS, the CGI with its query
// words and credentials, Basic authentication in a location.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "servers/ApacheServer.h"
#include "servers/LineClient.h"
#include "servers/ServerFiles.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One HTTP/1.0 request; the whole response (the server closes after it).
std::string get(LineClient& client, const std::string& target, const std::string& headers = "") {
    // Each extra header has to bring its own CR LF; the last CR LF here is the empty line that
    // ends the request. A failure comes back as text, so it shows up in the caller's failed match.
    if (!client.send("GET " + target + " HTTP/1.0\r\nHost: localhost\r\n" + headers + "\r\n")) {
        return "send failed: " + client.error();
    }
    // Each line gets a plain \n back, so a test can match a whole body line as "\nhello, web\n".
    // The loop ends when the server closes the connection.
    std::string response, line;
    while (client.readLine(line)) response += line + "\n";
    return response;
}

// Fetches one file through both listeners, which shows that the TLS host serves the document root
// of the main server.
TEST(ApacheServerTest, ServesFilesOverHttpAndVerifiedHttps) {
    ApacheOptions options;
    options.tls = true;
    std::string error;
    const auto apache = ApacheServer::start(options, error);
    ASSERT_NE(apache, nullptr) << error;
    // Written after the start: httpd opens static files per request, and start() has created the
    // document root by then.
    ASSERT_TRUE(
        ServerFiles::write(apache->documentRoot() / "hello.txt", "hello, web\n", 0644, error))
        << error;

    LineClient plain;
    ASSERT_TRUE(plain.connect(apache->host(), apache->httpPort())) << plain.error();
    const std::string response = get(plain, "/hello.txt");
    EXPECT_THAT(response, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(response, HasSubstr("\nhello, web\n"));

    LineClient secure;
    ASSERT_TRUE(secure.connect(apache->host(), apache->httpsPort())) << secure.error();
    ASSERT_TRUE(secure.startTls(apache->caFile().string(), "localhost")) << secure.error();
    EXPECT_THAT(get(secure, "/hello.txt"), HasSubstr("\nhello, web\n"));
}

TEST(ApacheServerTest, RunsTheCgiWithQueryWordsAndCredentialsAndGuardsALocation) {
    TempDir work;
    // The script echoes its arguments and two variables in angle brackets, so that an empty or
    // missing value would show as <>.
    const std::string script = work.write("echo.cgi",
                                          "#!/bin/sh\n"
                                          "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                          "for a in \"$@\"; do echo \"arg=<$a>\"; done\n"
                                          "echo \"auth=<$HTTP_AUTHORIZATION>\"\n"
                                          "echo \"site=<$VANDRA_PATH>\"\n");
    ApacheOptions options;
    options.cgiProgram = script;
    options.cgiEnvironment = {{"VANDRA_PATH", "/tmp/site"}};
    std::string error;
    const std::string passwords = (work.path() / "htpasswd").string();
    // The file lies in the test's own directory, because its path has to be known for extraConfig
    // before a server exists.
    ASSERT_TRUE(ApacheServer::writePasswordFile(passwords, "bob", "b0bpass", error)) << error;
    options.extraConfig =
        "<Location /private/>\n  AuthType Basic\n  AuthName \"test\"\n"
        "  AuthUserFile \"" +
        passwords + "\"\n  Require valid-user\n</Location>\n";
    // The children (www-data) read the password file.
    std::filesystem::permissions(work.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const auto apache = ApacheServer::start(options, error);
    ASSERT_NE(apache, nullptr) << error;

    LineClient cgi;
    ASSERT_TRUE(cgi.connect(apache->host(), apache->httpPort())) << cgi.error();
    // A query without "=" is split at each "+" and handed to the program as arguments, so this one
    // yields two. No authentication covers this location, so the header is only passed on and
    // httpd does not check it.
    const std::string response = get(cgi, "/cgi-bin/vandra?-cgi+-host:localhost",
                                     "Authorization: Basic Ym9iOmIwYnBhc3M=\r\n");
    EXPECT_THAT(response, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(response, HasSubstr("arg=<-cgi>\narg=<-host:localhost>\n"));
    EXPECT_THAT(response, HasSubstr("auth=<Basic Ym9iOmIwYnBhc3M=>"));
    EXPECT_THAT(response, HasSubstr("site=</tmp/site>"));

    LineClient guarded;
    ASSERT_TRUE(guarded.connect(apache->host(), apache->httpPort())) << guarded.error();
    // No such file exists, yet the answer is 401 and not 404, because access is checked before the
    // content is looked for.
    const std::string refused = get(guarded, "/private/x");
    EXPECT_THAT(refused, StartsWith("HTTP/1.1 401"));
    EXPECT_THAT(refused, HasSubstr("WWW-Authenticate: Basic realm=\"test\""));
}

}  // namespace
}  // namespace vandra::test
