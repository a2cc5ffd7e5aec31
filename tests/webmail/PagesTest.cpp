#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CgiFixture.h"
#include "receive/FakeMailbox.h"
#include "support/ContainsAll.h"
#include "webmail/FormToken.h"
#include "webmail/HtmlCleaner.h"
#include "webmail/HtmlText.h"
#include "webmail/WebMailDriver.h"

namespace vandra::test {
namespace {

// The fake mailbox with IMAP-like deleted marks.
class MarkedReader : public FakeReader {
public:
    // Message numbers start at 1, so 0 marks none as deleted.
    int deletedMessage = 0;
    SharedString flagsText() override {
        return currentMessage == deletedMessage ? "\\Seen \\Deleted" : "\\Seen";
    }
};

class PagesTest : public CgiFixture {
protected:
    // Message 2 is a copy of message 1 with another subject, so both carry the same 7-byte
    // attachment. The < signs in subject and body are there to show whether a page escapes them.
    PagesTest() {
        FakeMessage first;
        first.subject = "Lunch <today>";
        first.from = "Ann <ann@x.test>";
        first.to = "bob@x.test";
        first.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        first.body = "Shall we?\n1 < 2\n";
        first.parts.push_back({"PDFDATA", "menu.pdf", "application/pdf"});
        FakeMessage second = first;
        second.subject = "Re: plans";
        reader.messages = {first, second};
    }

    // The page of a request (words as the web server passes them).
    std::string page(const std::string& query) {
        settings.reset();
        EXPECT_EQ(decode({query}), 1);
        // The site file names the servers; the request's "-host:" is ignored.
        settings.imapHost = settings.pop3Host = settings.smtpHost = "mail.test";
        settings.domain = "x.test";
        WebMailSession::current().formToken = postedToken;
        clients.currentReader = &reader;
        return runDriver();
    }

    MarkedReader reader;
    // The form token the next request posts.
    std::string postedToken;
};

TEST_F(PagesTest, ListPage) {
    reader.deletedMessage = 2;
    const std::string list = page("-cgi:-host:mail.test&-user:bob&-pass:pw&-html&-br");
    EXPECT_EQ(code, 0) << driverErrors;
    // UTF-8, a language, the phone's width and the site's one stylesheet.
    EXPECT_EQ(list.rfind("\r\n<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                         "<title>VANDRA Web Mail</title>"
                         "<link rel=\"stylesheet\" href=\"/webmail/vandra.css\"></head>",
                         0),
              0u)
        << list;
    // Purge in the password mode too, with the form token; no page holds
    // the password, no link names a server.
    EXPECT_TRUE(has(list,
                    "<form method=post action=\"/cgi-bin/vandra?-cgi:-config&-post&-purge"
                    "&-br&-html\"><input type=hidden name=vandra_token value=\""));
    EXPECT_TRUE(has(list, "<input type=submit value=\"Purge\">"));
    EXPECT_FALSE(has(list, "pw"));
    EXPECT_FALSE(has(list, "-host:"));
    EXPECT_FALSE(has(list, "/cgi-bin/vandra/?"));
    EXPECT_TRUE(
        containsAll(list, {"-to:bob@x.test&-post&-msg:0&-reply&-html\">",
                           "<p class=summary>There are 2 messages waiting (200 bytes)\n</p>",
                           "Messages 1 to 2 of 2"}));
    // One line a message, newest first; the actions are the form's buttons.
    const std::size_t second = list.find("<strike>Re: plans</strike>");
    const std::size_t first = list.find(">Lunch &lt;today&gt;</a>");
    ASSERT_NE(first, std::string::npos) << list;
    EXPECT_LT(second, first);
    EXPECT_TRUE(
        containsAll(list, {"<td class=from title=\"Ann &lt;ann@x.test&gt;\">Ann</td>",
                           "<td class=date>1 Jan 2024 10:00</td>",
                           "<button type=submit name=vandra_action value=delete>Delete</button>"}));
    EXPECT_FALSE(has(list, "value=undelete"));  // outside IMAP a deletion is final
    EXPECT_TRUE(has(list, "<a href=\"/cgi-bin/vandra?-cgi:-config&-msg:1&-html&-extract\""));
    EXPECT_FALSE(has(list, "<pre>"));  // headers only
    EXPECT_TRUE(has(list, "Version: 0.1.0</p>"));
    EXPECT_EQ(reader.log.find("F "), std::string::npos);
}

TEST_F(PagesTest, ViewPageSavesAttachmentsAndEscapesTheText) {
    environment({{"SERVER_NAME", "mail.test"}, {"SERVER_PORT", "443"}});
    const std::string view = page("-cgi:-host:mail.test&-user:bob&-pass:pw&-msg:1&-html&-extract");
    EXPECT_EQ(code, 0) << driverErrors;
    // The text's last line end closes the pre: no empty line above the attachment.
    EXPECT_TRUE(has(view, "<pre>Shall we?\n1 &lt; 2\n</pre><p>"));
    EXPECT_TRUE(has(view,
                    "<a href=\"/cgi-bin/vandra//menu.pdf?-cgi:-config&-get:menu.pdf\">menu.pdf "
                    "(7 bytes)</a> (application/pdf)"));
    EXPECT_EQ(work.read("cgi/vandra.tmp/~bob/menu.pdf"), "PDFDATA");
    EXPECT_TRUE(
        has(view, "action=\"/cgi-bin/vandra?-cgi:-config&-post&-msg:1&-reply&-html&-extract\""));
    EXPECT_FALSE(has(view, "pw"));
}

TEST_F(PagesTest, AnAttachmentNameThatCannotBeSavedIsLoggedPrintable) {
    reader.messages[0].parts = {{"PDFDATA", "\x1b]0;owned\x07\x1b[2Jmenu.pdf", "application/pdf"}};
    // A file where the user's attachment folder belongs: nothing can be saved.
    std::filesystem::create_directories(work.file("cgi/vandra.tmp"));
    std::ofstream(work.file("cgi/vandra.tmp/~bob")) << "in the way";
    page("-cgi:-host:mail.test&-user:bob&-pass:pw&-msg:1&-html&-extract");
    EXPECT_TRUE(has(driverErrors, "Could not create attachment file: '")) << driverErrors;
    EXPECT_TRUE(has(driverErrors, "?]0;owned??[2Jmenu.pdf")) << driverErrors;
    EXPECT_FALSE(has(driverErrors, "\x1b"));
    EXPECT_FALSE(has(driverErrors, "\x07"));
}

TEST_F(PagesTest, ViewPageShowsTextOfAnySizeWhole) {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " <&>\n";
    std::string escapedText;
    for (const char c : text) {
        escapedText += c == '<'   ? "&lt;"
                       : c == '>' ? "&gt;"
                       : c == '&' ? "&amp;"
                                  : std::string(1, c);
    }
    const std::string script = "<p onclick=\"x()\">hi</p><script>alert(1)</script>";
    std::string html = "<html><body>";
    while (html.size() <= PageWriter::kHtmlCleanLimit) html += script;
    html += "</body></html>";
    FakeMessage large = reader.messages[0];
    large.parts = {{text, "", "text/plain"}, {html, "", "text/html"}, {script, "", "text/html"}};
    reader.messages = {large};

    const std::string view = page("-cgi:-host:mail.test&-user:bob&-pass:pw&-msg:1&-html&-extract");
    EXPECT_EQ(code, 0) << driverErrors;
    EXPECT_TRUE(
        containsAll(view, {"<pre>" + escapedText + "</pre><br>",
                           // Too large for the cleaner: its source, whole and escaped, as text.
                           "<p><i>This HTML text (" + std::to_string(html.size()) +
                               " bytes) is too large to be shown as a page; its source follows as "
                               "text.</i>\n<pre>" +
                               htmlEscape(html) + "\n</pre><br>",
                           // A small one is cleaned as always.
                           "<br>" + cleanHtmlBody(script) + "<br>"}));
    EXPECT_FALSE(has(view, "<script"));
    EXPECT_FALSE(has(view, "onclick=\""));
}

TEST_F(PagesTest, ReplyForwardAndComposeForms) {
    const std::string reply =
        page("-cgi:-host:mail.test&-user:bob&-pass:pw&-msg:1&-reply&-html&-extract");
    EXPECT_TRUE(
        containsAll(reply, {"action='/cgi-bin/vandra?-cgi:-config&-from:bob@x.test"
                            "&-upload&-reply&-post&-rm'>",
                            "name=vandra_subject value=\"RE: Lunch &lt;today&gt;\"",
                            "name=vandra_to value=\"Ann &lt;ann@x.test&gt;\"",
                            "<textarea nowrap name=vandra_data cols=72 rows=10>Ann &lt;ann@x.test"
                            "&gt; Wrote:: \n&gt; Shall we?\n&gt; 1 &lt; 2\n&gt; \n</textarea>",
                            "<input type=file name=filename>"}));
    EXPECT_FALSE(has(reply, "vandra_news"));
    EXPECT_FALSE(has(reply, "<b>Subject: </b>"));

    EXPECT_TRUE(has(page("-cgi:-host:mail.test&-user:bob&-pass:pw&-msg:2&-reply&-html"),
                    "value=\"Re: plans\""));

    const std::string forward =
        page("-cgi:-host:mail.test&-user:bob&-pass:pw&-msg:2&-forward&-html&-extract");
    EXPECT_TRUE(containsAll(forward, {"value=\"Fwd: Re: plans\"", "&-forward&-post&-rm'>",
                                      "name=vandra_to value=\"\""}));
    EXPECT_TRUE(has(forward,
                    "<textarea nowrap name=vandra_data cols=72 rows=10>Shall we?\n1 &lt; "
                    "2\n</textarea>"));
    EXPECT_TRUE(has(forward, "vandra_news"));

    environment({{"HTTP_USER_AGENT", "Mozilla/2.0 (compatible; MSIE 3.02; Windows 95)"}});
    const std::string compose =
        page("-cgi:-host:mail.test&-to:bob@x.test&-post&-msg:0&-reply&-html&-user:bob&-pass:pw");
    EXPECT_TRUE(containsAll(
        compose, {"name=vandra_from value=\"bob@x.test\"", "name=vandra_to value=\"\"",
                  "<textarea wrap name=vandra_data cols=72 rows=10></textarea>", "vandra_news"}));
    EXPECT_FALSE(has(compose, "type=file"));
    EXPECT_FALSE(has(compose, "-upload"));
    EXPECT_EQ(reader.log.find("F 0"), std::string::npos);
}

TEST_F(PagesTest, ChangesOnlyByAPostWithTheFormToken) {
    const std::string list = page("-cgi:-host:mail.test&-user:bob&-pass:pw&-html&-br");
    const std::string field = "name=vandra_token value=\"";
    const std::size_t at = list.find(field);
    ASSERT_NE(at, std::string::npos);
    const std::string token = list.substr(at + field.size(), FormToken::kLength);
    const std::string query = "-cgi:-host:mail.test&-user:bob&-pass:pw&-rm&-msg:2&-br&-html";
    struct Case {
        const char* method;
        std::string token;
        bool deletes;
    };
    const Case cases[] = {{"GET", "", false},
                          {"GET", token, false},
                          {"POST", "", false},
                          {"POST", std::string(FormToken::kLength, '0'), false},
                          {"POST", token, true}};
    for (const Case& c : cases) {
        reader.log.clear();
        environment({{"REQUEST_METHOD", c.method}});
        postedToken = c.token;
        const std::string step = page(query);
        EXPECT_EQ(code, 0) << c.method << c.token;
        EXPECT_EQ(has(reader.log, "D 2;"), c.deletes) << c.method << c.token << reader.log;
        if (c.deletes) {
            // S: 303 to the list: a reload repeats nothing.
            EXPECT_EQ(step.rfind("Status: 303 See Other\r\nLocation: /cgi-bin/vandra?-cgi:-config"
                                 "&-html&-br\r\n\r\n",
                                 0),
                      0u)
                << step;
            EXPECT_FALSE(has(step, "<html>"));
        } else {
            // The page, and what was not done.
            EXPECT_TRUE(has(step, "Nothing was changed")) << step;
            EXPECT_TRUE(has(step, "Re: plans"));
            EXPECT_FALSE(has(step, "refresh"));
        }
    }
}

TEST_F(PagesTest, BasicAuthenticationPagesCarryNoCredentials) {
    environment({{"HTTP_AUTHORIZATION", "Basic Ym9iOmIwYnBhc3M="}});
    const std::string list = page("-cgi:-host:mail.test&-auth&-html&-br");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(has(reader.log, "login bob;"));
    EXPECT_TRUE(has(list,
                    "&-auth&-post&-purge&-br&-html\"><input type=hidden name=vandra_token value=\""));
    EXPECT_TRUE(has(list, "\"><input type=submit value=\"Purge\">"));
    EXPECT_FALSE(has(list, "vandra_pass"));
    EXPECT_FALSE(has(list, "b0bpass"));
}

TEST_F(PagesTest, FailedLoginIsReportedOnThePage) {
    reader.loginResult = -1;
    const std::string failed = page("-cgi:-host:mail.test&-user:bob&-pass:pw&-html&-br");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(driverErrors.rfind("Could not log in as 'bob' to: mail.test:110\n", 0), 0u);
    EXPECT_TRUE(has(failed, "<p class=failure><b>Could not log in as 'bob' to: mail.test:110"));
    EXPECT_TRUE(has(failed, "</body></html>\n"));
}

TEST_F(PagesTest, SiteTitleAndLabels) {
    work.write("vandra.txt", "TITLE Post Office\nSTRING_View Open...\n");
    const std::string list = page("-cgi:-host:mail.test&-user:bob&-pass:pw&-html&-br&-title");
    EXPECT_TRUE(has(list, "<title>Post Office</title>"));
    EXPECT_TRUE(has(list, "<body>\n<h2><center>Post Office</center></h2>\n"));
}

TEST(HtmlTextTest, EscapingAndQuoting) {
    EXPECT_EQ(htmlEscape(std::string("a\"b&c<d>e'")), "a&quot;b&amp;c&lt;d&gt;e'");
    EXPECT_EQ(quoteForReply(""), "");
    EXPECT_EQ(quoteForReply("x<y\nz"), "&gt; x&lt;y\n&gt; z");
    // The text is percent-encoded twice: a blank becomes %20 and then %2520, so it is still
    // encoded after one decoding. mailtoEncode() below encodes once and writes a blank as a plus
    // sign.
    EXPECT_EQ(linkEncode("a b-\"%&+<c.d@e_f"), "a%2520b%252D%2522%2525%2526%252B%253Cc.d@e_f");
    EXPECT_EQ(mailtoEncode("a b\"%&'+<>c"), "a+b%22%25%26%27%2B%3C%3Ec");
    EXPECT_TRUE(isOldBrowser("Mozilla/2.0 (compatible; msie 2.0)"));
    EXPECT_TRUE(isOldBrowser("Microsoft Internet Explorer/4.40.308"));
    EXPECT_FALSE(isOldBrowser("Mozilla/4.0 (compatible; MSIE 6.0)"));
    // A null pointer is accepted and counts as not old.
    EXPECT_FALSE(isOldBrowser(nullptr));
}

}  // namespace
}  // namespace vandra::test
