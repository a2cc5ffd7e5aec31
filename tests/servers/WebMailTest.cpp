// The web mail behind a real Apache (mod_cgi) on loopback, reading the
// harness's Dovecot over IMAP and POP3 and sending through its Postfix:
// requests spoken with a plain socket here, and a real browser (headless
// Chromium driven by tests/webmail/browser) for the pages as a user sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "servers/WebMailSite.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(WebMailTest, ListViewDownloadAndReplyThroughApache) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Quarterly <report>"}));
    const std::string q =
        "/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-imap&-user:" + linkValue(user.name) +
        "&-pass:" + linkValue(user.password);

    const Response list = site->get(q + "&-html&-br");
    EXPECT_THAT(list.head, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(list.head, HasSubstr("Content-Security-Policy: default-src 'none';"));
    EXPECT_THAT(list.head, HasSubstr("Referrer-Policy: same-origin"));
    EXPECT_THAT(list.body, HasSubstr("There are 1 messages waiting"));
    EXPECT_THAT(list.body, HasSubstr("Quarterly &lt;report&gt;"));
    EXPECT_THAT(list.body, HasSubstr("<option selected>INBOX"));
    EXPECT_THAT(list.body, HasSubstr("</body></html>"));

    const Response view = site->get(q + "&-msg:1&-html&-extract");
    EXPECT_THAT(view.body, HasSubstr("The report is attached.\n1 &lt; 2"));
    const std::string href = "<a href=\"";
    const std::size_t link = view.body.find(href + "/cgi-bin/vandra//report.bin?");
    ASSERT_NE(link, std::string::npos) << view.body << site->errorLog();
    const std::size_t start = link + href.size();
    const std::string target = view.body.substr(start, view.body.find('"', start) - start);
    const Response file = site->get(target);
    EXPECT_THAT(file.head, HasSubstr("Content-Disposition: attachment; filename=\"report.bin\""));
    EXPECT_THAT(file.head, HasSubstr("sandbox"));
    EXPECT_EQ(file.body, attachmentBytes());

    // The reply form's post, with an uploaded file, reaches the user's mailbox.
    const std::string upload = "\x01\x02\r\n--not-it\r\n\xff" + attachmentBytes();
    const std::string boundary = "----WebKitFormBoundaryT3stT3stT3stT3st";
    const auto part = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value + "\r\n";
    };
    const std::string body =
        part("vandra_user", user.name) + part("vandra_pass", user.password) +
        part("vandra_subject", "RE: Quarterly") + part("vandra_from", user.address) +
        part("vandra_to", user.address) + part("vandra_data", "Thanks.\r\n> The report") + "--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"notes.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        upload + "\r\n--" + boundary + "--\r\n";
    const std::string action =
        "/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-imap&-mbox:INBOX"
        "&-from:" +
        linkValue(user.address) + "&-upload&-reply&-post&-rm";
    const Response sent = site->post(action, "multipart/form-data; boundary=" + boundary, body,
                                     "Origin: " + site->base() + "\r\n");
    EXPECT_THAT(sent.body, HasSubstr("Sent ")) << sent.body << site->errorLog();
    EXPECT_THAT(sent.body, HasSubstr("(with 1 attachments)"));
    const auto arrived = site->dovecot->maildir(user.name).waitForMessages(2);
    ASSERT_EQ(arrived.size(), 2u);
    std::string reply;
    for (const auto& path : arrived) {
        const std::string text = Maildir::read(path);
        if (text.find("RE: Quarterly") != std::string::npos) reply = text;
    }
    EXPECT_THAT(reply, HasSubstr("filename=\"notes.bin\""));
    EXPECT_THAT(reply, HasSubstr(base64(upload).substr(0, 60)));
    // The upload is gone from the site's folder.
    EXPECT_FALSE(std::filesystem::exists(site->work.path() / "cgi" / "notes.bin"));
}

TEST(WebMailTest, RefusalsOfTheSite) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    // Basic authentication without credentials: the browser is asked.
    const Response challenge = site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-auth&-html&-br");
    EXPECT_THAT(challenge.head, StartsWith("HTTP/1.1 401"));
    EXPECT_THAT(challenge.head, HasSubstr("WWW-Authenticate: Basic realm=\"vandra web mail\""));

    // A form posted from another site changes nothing.
    const Response foreign = site->post(
        "/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-imap&-post&-br&-html",
        "application/x-www-form-urlencoded",
        "vandra_user=" + user.name + "&vandra_pass=" + user.password + "&vandra_create=Evil",
        "Origin: http://attacker.test\r\n");
    EXPECT_THAT(foreign.head, StartsWith("HTTP/1.1 403"));

    // Sending without a mailbox login sends nothing: the site is no relay.
    const std::string boundary = "1234567890";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"vandra_data\"\r\n\r\n"
                             "spam\r\n--" +
                             boundary + "--\r\n";
    const Response relay =
        site->post("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-from:x%2540example.test&-to:" +
                       linkValue(user.address) + "&-upload&-post",
                   "multipart/form-data; boundary=" + boundary, body);
    EXPECT_THAT(relay.body, HasSubstr("Could not send: log in to the mailbox first"));
    const Response wrong =
        site->post("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-from:x%2540example.test&-to:" +
                       linkValue(user.address) + "&-user:" + linkValue(user.name) +
                       "&-pass:wrong&-upload"
                       "&-post",
                   "multipart/form-data; boundary=" + boundary, body);
    EXPECT_THAT(wrong.body, Not(HasSubstr("Sent ")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(site->dovecot->maildir(user.name).messages().empty());

    // With Basic authentication the credentials of the post's Authorization
    // header decide, and the header block is not ended before the challenge.
    const std::string authSend =
        "/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-auth&-from:" + linkValue(user.address) +
        "&-to:" + linkValue(user.address) + "&-upload&-post";
    const Response unauthenticated =
        site->post(authSend, "multipart/form-data; boundary=" + boundary, body);
    EXPECT_THAT(unauthenticated.head, StartsWith("HTTP/1.1 401"));
    EXPECT_THAT(unauthenticated.head, HasSubstr("WWW-Authenticate: Basic"));
    const std::string basic =
        "Authorization: Basic " + base64(user.name + ":" + user.password) + "\r\n";
    const Response authenticated =
        site->post(authSend, "multipart/form-data; boundary=" + boundary, body, basic);
    EXPECT_THAT(authenticated.body, HasSubstr("Sent ")) << authenticated.body << site->errorLog();
    EXPECT_EQ(site->dovecot->maildir(user.name).waitForMessages(1).size(), 1u);

    // A file name that climbs out of the site's folder.
    const Response climb = site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-user:" + user.name +
                                     "&-pass:x&-get:..%252F..%252Fvandra.txt");
    EXPECT_THAT(climb.head, HasSubstr(" 500 "));
    EXPECT_THAT(site->errorLog(), HasSubstr("Attempted path indirection"));
}

TEST(WebMailTest, Pop3Listing) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"first", "second"}));
    const Response list =
        site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-user:" + linkValue(user.name) +
                  "&-pass:" + linkValue(user.password) + "&-html&-br");
    EXPECT_THAT(list.body, HasSubstr("There are 2 messages waiting"));
    EXPECT_THAT(list.body, HasSubstr("<i>second</font></i>"));
    EXPECT_THAT(list.body, Not(HasSubstr("vandra_mbox")));  // no folders over POP3
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

class WebMailBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!browserToolsInstalled()) {
            FAIL() << "playwright-core is missing: run scripts/install-browser-tests";
        }
        std::filesystem::create_directories(output);
    }
    std::vector<std::pair<std::string, std::string>> common(const WebMailSite& site) const {
        return {{"base", site.base()},
                {"chromium", "/usr/bin/chromium"},
                {"output", std::filesystem::absolute(output).string()}};
    }
    // Screenshots stay beside the test program for a person to look at.
    const std::filesystem::path output = "webmail-screenshots";
};

TEST_F(WebMailBrowserTest, LoginListViewDownloadAndReplyWithAnUpload) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Quarterly figures"}));
    TempDir files;
    const std::string upload = attachmentBytes() + std::string("\0\r\n--x\r\n", 8) + "end";
    const std::string uploadPath = files.write("upload.bin", upload);

    auto config = common(*site);
    config.insert(config.end(), {{"user", user.name},
                                 {"password", user.password},
                                 {"address", user.address},
                                 {"upload", uploadPath},
                                 {"attachment", "report.bin"}});
    const BrowserRun run = browser("webmail.js", "read", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_THAT(run.found, HasSubstr("There are 1 messages waiting"));
    EXPECT_THAT(run.found, HasSubstr("The report is attached."));
    EXPECT_THAT(run.found, HasSubstr("\"replySubject\":\"RE: Quarterly figures\""));
    EXPECT_THAT(run.found, HasSubstr("Sent "));
    EXPECT_THAT(run.found, HasSubstr("\"backInMailbox\":true"));
    EXPECT_THAT(run.found, HasSubstr("\"foreign\":[]"));

    std::ifstream downloaded(output / "downloaded.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(downloaded), {}), attachmentBytes());

    const std::string reply =
        messageWith(site->dovecot->maildir(user.name), 2, "RE: Quarterly figures");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(attachmentOf(reply, "upload.bin"), upload);
    EXPECT_THAT(reply, HasSubstr("> The report is attached."));
}

TEST_F(WebMailBrowserTest, ForwardAndCompose) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    const MailUser other = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Minutes"}));
    auto config = common(*site);
    config.insert(config.end(),
                  {{"other", other.address},
                   {"list", site->base() +
                                "/cgi-bin/vandra?-cgi:-config&-imap&-user:" + linkValue(user.name) +
                                "&-pass:" + linkValue(user.password) + "&-html&-br"}});
    const BrowserRun run = browser("webmail.js", "send", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_THAT(run.found, HasSubstr("\"forwardSubject\":\"Fwd: Minutes\""));
    EXPECT_THAT(run.found, HasSubstr("\"composeFrom\":\"" + user.address + "\""));
    const Maildir inbox = site->dovecot->maildir(other.name);
    const std::string forwarded = messageWith(inbox, 2, "Fwd: Minutes");
    EXPECT_THAT(forwarded, HasSubstr("The report is attached."));
    const std::string composed = messageWith(inbox, 2, "Composed in the browser");
    EXPECT_THAT(composed, HasSubstr("Hello & welcome,"));
    EXPECT_THAT(composed, HasSubstr("From: " + user.address));
}

TEST_F(WebMailBrowserTest, FoldersMoveDeleteUndeleteAndPurgeWithBasicCredentials) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"one", "two", "three"}));
    auto config = common(*site);
    config.insert(config.end(),
                  {{"user", user.name},
                   {"password", user.password},
                   {"list", site->base() + "/cgi-bin/vandra?-cgi:-config&-imap&-auth&-html&-br"}});
    const BrowserRun run = browser("webmail.js", "folders", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_THAT(run.found, HasSubstr("There are 3 messages waiting"));
    EXPECT_THAT(run.found, HasSubstr("\"folders\":[\"Archive\",\"INBOX\"]"));
    EXPECT_THAT(run.found, HasSubstr("\"struck\":[\"one\",\"two\"]"));
    EXPECT_THAT(run.found, HasSubstr("\"struckAfterUndelete\":1"));
    EXPECT_THAT(run.found, HasSubstr("\"afterPurge\":\""));
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 1u);
    const auto archived = site->dovecot->maildir(user.name, "Archive").messages();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_THAT(Maildir::read(archived[0]), HasSubstr("Subject: one"));
    EXPECT_THAT(run.found, Not(HasSubstr(user.password)));
}

TEST_F(WebMailBrowserTest, Pop3Listing) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"first", "second"}));
    auto config = common(*site);
    config.push_back({"list", site->base() +
                                  "/cgi-bin/vandra?-cgi:-config&-user:" + linkValue(user.name) +
                                  "&-pass:" + linkValue(user.password) + "&-html&-br"});
    const BrowserRun run = browser("webmail.js", "pop3", config);
    ASSERT_EQ(run.code, 0) << run.found;
    EXPECT_THAT(run.found, HasSubstr("There are 2 messages waiting"));
    EXPECT_THAT(run.found, HasSubstr("second"));
}

TEST_F(WebMailBrowserTest, HostileMailRunsNothing) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    const std::string hostile =
        "From: \"Mallory\" <mallory@example.test>\r\nTo: " + user.address +
        "\r\nSubject: <script>document.title='pwned'</script> \"quoted\" & more\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"h\"\r\n\r\n--h\r\n"
        "Content-Type: text/html\r\n\r\n"
        "<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.2:9/\">"
        "<title>pwned</title></head><body><p>Hello</p>"
        "<script>window.vandraPwned=1;document.title='pwned'</script>"
        "<img src=x onerror=\"window.vandraPwned=2;document.title='pwned'\">"
        "<img src=\"http://127.0.0.3:9/track.png\">"
        "<a href=\"javascript:window.vandraPwned=3\">click me</a>"
        "<div onmouseover=\"window.vandraPwned=4\">hover</div></body></html>\r\n--h\r\n"
        "Content-Type: text/plain; name=\"<img src=x onerror=alert(1)>.txt\"\r\n"
        "Content-Disposition: attachment; filename=\"<script>alert(1)<\\/script>'x.txt\"\r\n\r\n"
        "text\r\n--h--\r\n";
    std::string error;
    ASSERT_FALSE(site->dovecot->deliver(user.name, hostile, error).empty()) << error;
    auto config = common(*site);
    config.push_back(
        {"list", site->base() + "/cgi-bin/vandra?-cgi:-config&-imap&-user:" + linkValue(user.name) +
                     "&-pass:" + linkValue(user.password) + "&-html&-br"});
    const BrowserRun run = browser("webmail.js", "hostile", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_THAT(run.found, HasSubstr("\"listTitle\":\"VANDRA Web Mail\""));
    EXPECT_THAT(run.found, HasSubstr("\"viewTitle\":\"VANDRA Web Mail\""));
    EXPECT_THAT(run.found, HasSubstr("\"marker\":\"undefined\""));
    EXPECT_THAT(run.found, HasSubstr("\"markerAfterClick\":\"undefined\""));
    EXPECT_THAT(run.found, HasSubstr("\"scriptElements\":0"));
    EXPECT_THAT(run.found, HasSubstr("\"handlers\":0"));
    EXPECT_THAT(run.found, HasSubstr("\"scriptLinks\":0"));
    EXPECT_THAT(run.found, HasSubstr("\"dialogs\":[]"));
    EXPECT_THAT(run.found, HasSubstr("\"foreign\":[]"));
    EXPECT_THAT(run.found, HasSubstr("-msg:1&-html&-extract\""));  // no refresh took it away
    // The texts show as written, escaped in the page.
    EXPECT_THAT(run.found,
                HasSubstr("<script>document.title='pwned'</script> \\\"quoted\\\" & more"));
    EXPECT_THAT(run.found, HasSubstr("Hello"));
    // "text": the line end before the delimiter is the delimiter's.
    EXPECT_THAT(run.found, HasSubstr("<img src=x onerror=alert(1)>.txt (4 bytes)"));
}

}  // namespace
}  // namespace vandra::test
