// The web mail's message list behind a real Apache with the harness's
// Dovecot: a folder of twelve varied messages in pages of five, sorted,
// searched and changed through the list's own forms in headless Chromium, and
// laid out at a desktop's and a phone's width.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "servers/WebMailSite.h"
#include "support/ContainsAll.h"

namespace vandra::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUtf8Subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
constexpr const char* kLongSubject = "A very long line";

// Message i of 12: one a day, each larger than the one before; "pineapple"
// stands in one subject, one sender and one body.
std::string message(int i, const std::string& to) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", i);
    std::string subject = std::string("Message ") + number;
    std::string from = std::string("Sender ") + number + " <s" + number + "@example.test>";
    std::string body = std::string("Body of message ") + number + "\r\n";
    if (i == 3) subject = "Pineapple order";
    if (i == 5) from = "Pineapple Farm <farm@example.test>";
    if (i == 9) body += "Fresh pineapple today.\r\n";
    if (i == 7) {
        subject = kUtf8Subject;
        from = "J\xc3\xbcrgen Gro\xc3\x9f <juergen@example.test>";
        body += "Gr\xc3\xbc\xc3\x9f" "e!\r\n";
    }
    if (i == 12) {
        subject = kLongSubject;
        body += std::string(3000, 'w') + "\r\n" + std::string(40, 'x') + " end\r\n";
    }
    body += std::string(static_cast<std::size_t>(i) * 100, '.') + "\r\n";
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nDate: Fri, " + number + " Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

class WebMailListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(browserToolsInstalled()) << "run scripts/install-browser-tests";
        std::filesystem::create_directories(output);
        std::string error;
        site = WebMailSite::start(error, "PAGESIZE 5\n");
        ASSERT_NE(site, nullptr) << error;
        user = site->dovecot->addUser();
        for (int i = 1; i <= 12; ++i) {
            ASSERT_FALSE(site->dovecot->deliver(user.name, message(i, user.address), error).empty())
                << error;
        }
    }
    std::vector<std::pair<std::string, std::string>> config() const {
        return {{"base", site->base()},
                {"chromium", "/usr/bin/chromium"},
                {"output", std::filesystem::absolute(output).string()},
                {"user", user.name},
                {"password", user.password},
                {"search", "pineapple"},
                {"utf8", kUtf8Subject},
                {"long", kLongSubject}};
    }

    const std::filesystem::path output = "webmail-screenshots";
    std::unique_ptr<WebMailSite> site;
    MailUser user;
};

TEST_F(WebMailListTest, PagesSortSearchAndActionsOfTheList) {
    const BrowserRun run = browser("list.js", "list", config());
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    const std::string& f = run.found;
    // Pages of five, newest first.
    EXPECT_THAT(f, HasSubstr("\"first\":\"Messages 1 to 5 of 12\""));
    EXPECT_THAT(f, HasSubstr("\"firstSubjects\":[\"A very long line\",\"Message 11\",\"Message 10\","
                             "\"Message 09\",\"Message 08\"]")) << f;
    EXPECT_THAT(f, HasSubstr("\"next\":\"Messages 6 to 10 of 12\""));
    EXPECT_THAT(f, HasSubstr("\"last\":\"Messages 11 to 12 of 12\""));
    EXPECT_THAT(f, HasSubstr("\"lastSubjects\":[\"Message 02\",\"Message 01\"]"));
    EXPECT_THAT(f, HasSubstr("\"backToFirst\":\"Messages 1 to 5 of 12\""));
    // The stylesheet applies under the pages' policy; UTF-8 shows as written.
    EXPECT_THAT(f, HasSubstr("\"styled\":\"fixed\""));
    EXPECT_THAT(f, HasSubstr("\"utf8\":0")) << "not on the first page";
    // Sorted by size, smallest first: a post answered by 303.
    EXPECT_THAT(f, HasSubstr("\"sortStatuses\":[\"POST 303\",\"GET 200\"]"));
    EXPECT_THAT(f, HasSubstr("\"bySize\":[\"Message 01\",\"Message 02\",\"Pineapple order\","
                             "\"Message 04\",\"Message 05\"]"));
    EXPECT_THAT(f, HasSubstr("\"bySizePage2\":[\"Message 06\",\"" + std::string(kUtf8Subject) +
                             "\",\"Message 08\",\"Message 09\",\"Message 10\"]"));
    // From a message back to the same page and order.
    EXPECT_THAT(f, HasSubstr("\"afterBack\":\"Messages 6 to 10 of 12\""));
    // Delete: 303 to that page and order, the message struck out.
    EXPECT_THAT(f, HasSubstr("\"deleteStatuses\":[\"POST 303\",\"GET 200\"]"));
    EXPECT_THAT(f, ContainsRegex("\"afterDeleteUrl\":\"[^\"]*&-page:2&-order:size_up&-html&-br\""));
    EXPECT_THAT(f, HasSubstr("\"struck\":[\"Message 06\"]"));
    EXPECT_THAT(f, HasSubstr("\"unreadBefore\":4"));
    EXPECT_THAT(f, HasSubstr("\"readStatuses\":[\"POST 303\",\"GET 200\"]"));
    EXPECT_THAT(f, HasSubstr("\"unreadAfter\":2"));
    EXPECT_THAT(f, HasSubstr("\"purgeStatuses\":[\"POST 303\",\"GET 200\"]"));
    EXPECT_THAT(f, HasSubstr("\"afterPurge\":\"There are 11 messages waiting"));
    // Search over subject, sender and body, in the order chosen before.
    EXPECT_THAT(f, HasSubstr("\"searched\":\"Messages 1 to 3 of 3 matching \xe2\x80\x9cpineapple"
                             "\xe2\x80\x9d (all messages)\""));
    EXPECT_THAT(f, HasSubstr("\"searchedSubjects\":[\"Pineapple order\",\"Message 05\","
                             "\"Message 09\"]"));
    EXPECT_THAT(f, HasSubstr("\"unsearched\":\"Messages 1 to 5 of 11\""));
    // Every page: a language, headings, a label for every control, the
    // page's own order for the keyboard, the version.
    for (const char* page : {"\"access\"", "\"viewAccess\"", "\"composeAccess\""}) {
        const std::size_t at = f.find(page);
        ASSERT_NE(at, std::string::npos) << page;
        const std::string part = f.substr(at, f.find('}', at) - at);
        EXPECT_THAT(part, HasSubstr("\"lang\":\"en\"")) << page;
        EXPECT_THAT(part, Not(HasSubstr("\"headings\":0"))) << page;
        EXPECT_THAT(part, HasSubstr("\"unlabelled\":[]")) << page;
        EXPECT_THAT(part, HasSubstr("\"tabindex\":0")) << page;
        EXPECT_THAT(part, ContainsRegex("Version: [0-9]+\\.[0-9]+")) << page;
    }
    EXPECT_THAT(f, HasSubstr("\"foreign\":[]"));
    // The purge left the rest; the one deleted is gone.
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 11u);
}

TEST_F(WebMailListTest, TheListAndAMessageFitAPhone) {
    const BrowserRun run = browser("list.js", "phone", config());
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_TRUE(
        containsAll(run.found, {"\"listOverflow\":0", "\"viewOverflow\":0", "\"replyOverflow\":0",
                                "\"composeOverflow\":0", "\"desktopViewOverflow\":0"}));
    // At 1280 px: no blank line under a message's text, a reply box as wide as the page.
    EXPECT_THAT(run.found, ContainsRegex("\"gapBelowText\":(1?[0-9]),"));
    EXPECT_THAT(run.found, ContainsRegex("\"replyWidth\":(9[5-9]|100),"));
    EXPECT_THAT(run.found, HasSubstr("\"foreign\":[]"));
}

TEST_F(WebMailListTest, PagesAreUtf8AndTheListFormsAnswerWith303) {
    const std::string cookie = loginCookie(*site, user);
    ASSERT_FALSE(cookie.empty()) << site->errorLog();
    const Response list = site->get("/cgi-bin/vandra?-cgi:-config&-imap&-page:3&-html&-br", cookie);
    EXPECT_THAT(list.head, HasSubstr("\r\nContent-Type: text/html; charset=utf-8"));
    EXPECT_THAT(list.head, HasSubstr("style-src 'self';"));
    EXPECT_THAT(list.body, HasSubstr("<meta charset=\"utf-8\">"));
    EXPECT_THAT(list.body, HasSubstr("Messages 11 to 12 of 12"));
    // The search form posts; the answer is the list it asks for, by 303.
    const Response searched = site->post(
        "/cgi-bin/vandra?-cgi:-config&-imap&-order:size_up&-post&-br&-html",
        "application/x-www-form-urlencoded", "vandra_find=Gr%C3%BC%C3%9Fe&vandra_mbox=INBOX",
        "Origin: " + site->base() + "\r\n" + cookie);
    EXPECT_THAT(searched.head, HasSubstr("HTTP/1.1 303"));
    const std::size_t at = searched.head.find("Location: ");
    ASSERT_NE(at, std::string::npos) << searched.head;
    const std::string location = searched.head.substr(at + 10, searched.head.find('\r', at) - at - 10);
    EXPECT_EQ(location, "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-order:size_up"
                        "&-find:Gr%25C3%25BC%25C3%259Fe&-html&-br");
    // So is the folder bar's choice of a folder: a reload posts nothing again.
    const Response folder = site->post(
        "/cgi-bin/vandra?-cgi:-config&-post&-imap&-br&-html", "application/x-www-form-urlencoded",
        "vandra_mbox=INBOX", "Origin: " + site->base() + "\r\n" + cookie);
    EXPECT_THAT(folder.head, HasSubstr("HTTP/1.1 303"));
    EXPECT_THAT(folder.head,
                HasSubstr("\r\nLocation: /cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-html&-br\r\n"));
    const Response found = site->get(location, cookie);
    EXPECT_THAT(found.body, HasSubstr("Messages 1 to 1 of 1 matching"));
    EXPECT_THAT(found.body, HasSubstr(">" + std::string(kUtf8Subject) + "</a>"));
    EXPECT_THAT(found.body, HasSubstr("title=\"J\xc3\xbcrgen Gro\xc3\x9f &lt;juergen@example.test&gt;\""));
}

// The site's Apache as webmail/site/apache-webmail.conf sets it up: the
// stylesheet kept by the browser, the pages never; compressed for a browser
// that asks, the pages only where the site chooses it and never with Basic
// authentication.
TEST(WebMailSiteFilesTest, TheStylesheetIsKeptAndCompressedThePagesAreNotKept) {
    for (const bool compressPages : {false, true}) {
        std::string error;
        const auto site = WebMailSite::start(error, "", compressPages);
        ASSERT_NE(site, nullptr) << error;
        const MailUser user = site->dovecot->addUser();
        const std::string gzip = "Accept-Encoding: gzip\r\n";
        const Response style = site->get("/vandra.css", gzip);
        EXPECT_THAT(style.head, HasSubstr("HTTP/1.1 200"));
        EXPECT_THAT(style.head, HasSubstr("\r\nCache-Control: max-age=86400"));
        EXPECT_THAT(style.head, HasSubstr("\r\nContent-Encoding: gzip"));
        EXPECT_THAT(site->get("/vandra.css").head, Not(HasSubstr("Content-Encoding")));
        const std::string cookie = loginCookie(*site, user);
        ASSERT_FALSE(cookie.empty()) << site->errorLog();
        const Response list =
            site->get("/cgi-bin/vandra?-cgi:-config&-imap&-html&-br", gzip + cookie);
        EXPECT_THAT(list.head, HasSubstr("HTTP/1.1 200"));
        EXPECT_THAT(list.head, HasSubstr("\r\nCache-Control: no-store"));
        EXPECT_THAT(list.head, Not(HasSubstr("max-age")));
        EXPECT_EQ(list.head.find("\r\nContent-Encoding: gzip") != std::string::npos,
                  compressPages)
            << list.head;
        // Basic credentials go with other sites' requests too: never compressed.
        const Response basic = site->get("/cgi-bin/vandra?-cgi:-config&-imap&-auth&-html&-br",
                                         gzip + "Authorization: Basic " +
                                             base64(user.name + ":" + user.password) + "\r\n");
        EXPECT_THAT(basic.head, HasSubstr("HTTP/1.1 200"));
        EXPECT_THAT(basic.body, Not(HasSubstr("Could not")));
        EXPECT_THAT(basic.head, Not(HasSubstr("Content-Encoding")));
    }
}

}  // namespace
}  // namespace vandra::test
