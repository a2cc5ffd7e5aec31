// What a web request may choose, through Apache: the servers come from the
// site file alone. A visitor's "servers" listen on 127.0.0.66 at the site's
// own port numbers; whatever a request or a posted form names, they see no
// connection, and the site's real servers answer instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "servers/WebMailSite.h"
#include "support/LoopbackListener.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kVisitor = "127.0.0.66";

// Listeners on the visitor's address; a connection waits in the backlog.
class VisitorServers {
public:
    // The site's port numbers must be had; the well-known ones (which a
    // request without the site file would reach) only where we may bind them.
    VisitorServers(const std::vector<int>& ports, const std::vector<int>& wellKnown) {
        for (const int port : ports) {
            LoopbackListener listener = listenOnLoopback(8, kVisitor, port);
            EXPECT_GE(listener.socket, 0) << listener.error;
            listeners_.push_back(listener);
        }
        for (const int port : wellKnown) {
            LoopbackListener listener = listenOnLoopback(8, kVisitor, port);
            if (listener.socket >= 0) listeners_.push_back(listener);
        }
    }
    ~VisitorServers() {
        for (const LoopbackListener& listener : listeners_) {
            if (listener.socket >= 0) ::close(listener.socket);
        }
    }
    // The ports that someone connected to since the start.
    std::vector<int> contacted() const {
        std::vector<int> ports;
        for (const LoopbackListener& listener : listeners_) {
            pollfd waiting{listener.socket, POLLIN, 0};
            if (listener.socket >= 0 && ::poll(&waiting, 1, 0) > 0) ports.push_back(listener.port);
        }
        return ports;
    }

private:
    std::vector<LoopbackListener> listeners_;
};

std::string part(const std::string& boundary, const std::string& name, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

TEST(WebMailRequestTest, TheVisitorsServersSeeNoConnection) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Payroll"}));
    const std::uint16_t web = site->apache->httpPort();
    VisitorServers visitor(
        {site->dovecot->imapPort(), site->dovecot->pop3Port(), site->postfix->smtpPort(), web},
        {25, 80, 110, 143});
    const std::string basic =
        "Authorization: Basic " + base64(user.name + ":" + user.password) + "\r\n";

    // The zero-click image of a mail: the browser adds the user's Basic
    // credentials, and the site's own server is the one that sees them.
    const Response image =
        site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.66&-auth&-br&-html", basic);
    EXPECT_THAT(image.head, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(image.body, HasSubstr("There are 1 messages waiting")) << image.body;
    EXPECT_THAT(image.body, Not(HasSubstr("127.0.0.66")));
    EXPECT_THAT(site->errorLog(), HasSubstr("IGNORED: -host:"));

    // The other server, port and TLS choices: each is passed over, and the
    // page comes from the site's own servers.
    const std::string visitorPort = std::to_string(site->dovecot->imapPort());
    for (const std::string& choice :
         {"-host:127.0.0.66&-port:" + visitorPort, std::string("-ssl"), std::string("-tls"),
          std::string("-host:127.0.0.66&-mx"), std::string("-relay:127.0.0.66"),
          std::string("-firewall:127.0.0.66"), std::string("-ldap:127.0.0.66"),
          std::string("-cert:vandra.txt&-level:5")}) {
        const Response page =
            site->get("/cgi-bin/vandra?-cgi:" + choice + "&-imap&-auth&-br&-html", basic);
        EXPECT_THAT(page.body, HasSubstr("There are 1 messages waiting")) << choice << page.body;
    }

    // A login with a password that the site's server refuses stays refused.
    const Response guess =
        site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.66&-imap&-user:" + linkValue(user.name) +
                  "&-pass:guess&-html&-br");
    EXPECT_THAT(guess.body, Not(HasSubstr("messages waiting")));
    const Response climb =
        site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.66&-user:" + linkValue(user.name) +
                  "&-pass:guess&-get:notes.bin");
    EXPECT_THAT(climb.body, Not(HasSubstr("notes")));

    // A posted "vandra_host" chooses nothing either: the send goes through the
    // site's SMTP server to the user.
    const std::string boundary = "----VisitorBoundary7";
    const std::string cookie = loginCookie(*site, user);
    ASSERT_NE(cookie, "");
    const std::string body = part(boundary, "vandra_token", formToken(*site, cookie)) +
                             part(boundary, "vandra_host", kVisitor) +
                             part(boundary, "vandra_subject", "Through the site") +
                             part(boundary, "vandra_data", "Hello.") + "--" + boundary + "--\r\n";
    const Response sent = site->post(
        "/cgi-bin/vandra?-cgi:-host:127.0.0.66&-imap&-from:" + linkValue(user.address) +
            "&-to:" + linkValue(user.address) + "&-upload&-post",
        "multipart/form-data; boundary=" + boundary, body,
        "Origin: " + site->base() + "\r\n" + cookie);
    EXPECT_THAT(sent.head, StartsWith("HTTP/1.1 303")) << sent.body << site->errorLog();
    EXPECT_EQ(site->dovecot->maildir(user.name).waitForMessages(2).size(), 2u);

    // A file of the CGI's folder, a redirect away: refused before anything
    // runs, even for a login the site accepts.
    const std::string login =
        "&-user:" + linkValue(user.name) + "&-pass:" + linkValue(user.password);
    const std::string refused[] = {
        "/cgi-bin/vandra?-cgi:-from:" + linkValue(user.address) +
            "&-to:" + linkValue(user.address) + login + "&-a:vandra.txt",
        "/cgi-bin/vandra?-cgi:-imap" + login + "&-extract:.&-br",
        "/cgi-bin/vandra?-cgi:-imap" + login + "&-file:vandra.txt&-br",
        "/cgi-bin/vandra?-cgi:-imap" + login + "&-log:vandra.txt&-br",
        "/cgi-bin/vandra?-cgi:-redirect:" + linkValue("http://127.0.0.66/"),
        "/cgi-bin/vandra?-cgi:-redirect:" + linkValue("//127.0.0.66/"),
        "/cgi-bin/vandra?-cgi:-redirect:" + linkValue("/\\127.0.0.66/"),
    };
    for (const std::string& target : refused) {
        const Response answer = site->get(target);
        EXPECT_THAT(answer.head, StartsWith("HTTP/1.1 403")) << target;
        EXPECT_THAT(answer.head, Not(HasSubstr("Location:"))) << target;
    }
    // A path of the site is still followed (Apache serves a local path itself).
    const Response own =
        site->get("/cgi-bin/vandra?-cgi:-redirect:" + linkValue("/login.html") + "&-html");
    EXPECT_THAT(own.head, Not(StartsWith("HTTP/1.1 403")));

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 2u);
    EXPECT_TRUE(visitor.contacted().empty())
        << "the visitor's server on port " << visitor.contacted().front() << " was contacted";
    // Nothing was fetched into the web mail's folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site->dataFolder())) {
        EXPECT_EQ(entry.path().filename().string().find("internal"), std::string::npos);
    }
}

// A send with documents: the form token of the login comes first.
std::string sendForm(const std::string& token, const std::string& boundary,
                     const std::string& subject) {
    return part(boundary, "vandra_token", token) + part(boundary, "vandra_subject", subject) +
           part(boundary, "vandra_data", "See the notes.") + "--" + boundary + "--\r\n";
}

TEST(WebMailRequestTest, ADocumentIsFetchedOnlyForAnAcceptedSend) {
    // The site file limits the size of a fetched document.
    std::string siteError;
    const auto site = WebMailSite::start(siteError, "URLSIZE 4096\n");
    ASSERT_NE(site, nullptr) << siteError;
    const MailUser user = site->dovecot->addUser();
    const std::uint16_t web = site->apache->httpPort();
    VisitorServers visitor({web}, {80});
    const std::string notes(300, 'n');
    std::filesystem::create_directories(site->apache->documentRoot());
    {
        std::ofstream(site->apache->documentRoot() / "notes.txt", std::ios::binary) << notes;
        std::ofstream(site->apache->documentRoot() / "big.bin", std::ios::binary)
            << std::string(10000, 'b');
    }
    const std::string visitorDocument =
        "&-url:http://127.0.0.66:" + std::to_string(web) + "/internal.txt";
    const std::string boundary = "----FetchBoundary3";
    const std::string type = "multipart/form-data; boundary=" + boundary;
    const std::string origin = "Origin: " + site->base() + "\r\n";
    const std::string addresses =
        "-from:" + linkValue(user.address) + "&-to:" + linkValue(user.address);

    // Anonymous, and with a password the site's server refuses: nothing is
    // fetched, nothing is sent.
    const Response anonymous =
        site->get("/cgi-bin/vandra?-cgi:" + addresses + visitorDocument + "&-upload");
    EXPECT_THAT(anonymous.body, Not(HasSubstr("Sent ")));
    const Response guessed =
        site->post("/cgi-bin/vandra?-cgi:-imap&" + addresses + visitorDocument + "&-upload&-post",
                   type,
                   part(boundary, "vandra_user", user.name) +
                       part(boundary, "vandra_pass", "guess") +
                       sendForm("", boundary, "Guessed"),
                   origin);
    EXPECT_THAT(guessed.body, Not(HasSubstr("Sent "))) << guessed.body;
    EXPECT_THAT(site->errorLog(),
                HasSubstr("internal.txt' not fetched: the login was not accepted"));
    EXPECT_TRUE(visitor.contacted().empty()) << "a refused request fetched a document";

    const std::string cookie = loginCookie(*site, user);
    ASSERT_NE(cookie, "");
    // An accepted send attaches the document; one beyond the site's size
    // limit is cut, attaches nothing and leaves no file.
    const Response sent = site->post(
        "/cgi-bin/vandra?-cgi:-imap&" + addresses +
            "&-url:http://127.0.0.1:" + std::to_string(web) +
            "/notes.txt&-url:http://127.0.0.1:" + std::to_string(web) + "/big.bin&-upload&-post",
        type, sendForm(formToken(*site, cookie), boundary, "With the notes"), origin + cookie);
    EXPECT_THAT(sent.head, StartsWith("HTTP/1.1 303")) << sent.body << site->errorLog();
    EXPECT_THAT(site->errorLog(), HasSubstr("big.bin' does not exist!"));
    const Maildir inbox = site->dovecot->maildir(user.name);
    ASSERT_EQ(inbox.waitForMessages(1).size(), 1u);
    const std::string message = messageWith(inbox, 1, "With the notes");
    EXPECT_EQ(attachmentOf(message, "notes.txt"), notes);
    EXPECT_THAT(message, Not(HasSubstr("big.bin")));

    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(inbox.messages().size(), 1u);
    EXPECT_TRUE(visitor.contacted().empty())
        << "the visitor's server on port " << visitor.contacted().front() << " was contacted";
    // The request's own folder went with the send.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site->dataFolder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find("url-") == std::string::npos &&
                    name.find("big") == std::string::npos &&
                    name.find("notes") == std::string::npos)
            << entry.path();
    }
}

}  // namespace
}  // namespace vandra::test
