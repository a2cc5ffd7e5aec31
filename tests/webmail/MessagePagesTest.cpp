// The message view, reply and forward pages as the mail's texts make them:
// decoded and in UTF-8, the reply quoting text, the forward keeping the
// attachments on the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CgiFixture.h"
#include "read/StringReader.h"
#include "receive/FakeMailbox.h"
#include "support/ContainsAll.h"
#include "webmail/WebMailDriver.h"

namespace vandra::test {
namespace {

// Each test asks for a page through page(), which runs the whole driver on one query with the fake
// reader in place of a mail server, and then looks for exact pieces of the HTML. The message
// number in the query picks one of the three mails that the constructor builds.
class MessagePagesTest : public CgiFixture {
protected:
    // Message 1 has a plain text, an HTML text and a PDF; message 2 has the HTML and the PDF but
    // no plain text; message 3 has one text in an unknown charset. The last two start as copies of
    // the first, so all share its headers.
    MessagePagesTest() {
        FakeMessage mail;
        // Two encoded words in different charsets: the blank between them is no text, and the
        // underscore stands for a space, so the subject reads "Grüße <b>ä".
        mail.subject = "=?iso-8859-1?q?Gr=FC=DFe_<b>?= =?utf-8?b?w6Q=?=";
        mail.from = "=?utf-8?q?J=C3=B6rg?= <j@x.test>";
        mail.to = "bob@x.test";
        mail.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        // The literal is split after \xDF because a hex escape takes in every hex digit that
        // follows, and the "e" is one.
        mail.parts = {{"Gr\xFC\xDF"
                       "e <b>aus</b> Bern\n",
                       "", "text/plain; charset=iso-8859-1"},
                      {"<p>Hello <b>there</b></p>", "", "text/html; charset=utf-8"},
                      {"PDFDATA", "menu.pdf", "application/pdf"}};
        FakeMessage html = mail;
        html.parts = {{"<html><body><p>Only &amp; <i>HTML</i></p></body></html>", "", "text/html"},
                      {"PDFDATA", "menu.pdf", "application/pdf"}};
        FakeMessage odd = mail;
        odd.parts = {{"\xE9t\xE9 " + std::string(120, 'x') + "\n", "", "text/plain; charset=x-no"}};
        reader.messages = {mail, html, odd};
    }

    // A test may ask for several pages: the reset drops the options of the query before, so that
    // each page depends on its own query alone.
    std::string page(const std::string& query) {
        settings.reset();
        EXPECT_EQ(decode({query}), 1);
        settings.imapHost = settings.pop3Host = settings.smtpHost = "mail.test";
        settings.domain = "x.test";
        // The driver is given the address only: the reader stays the test's own and has to outlive
        // the run.
        clients.currentReader = &reader;
        std::string body = runDriver();
        EXPECT_EQ(code, 0) << driverErrors;
        return body;
    }
    bool saved(const std::string& name) const {
        return std::filesystem::exists(work.file("cgi/vandra.tmp/~bob/" + name));
    }

    FakeReader reader;
};

// Ends at the message number, so a test appends "1" for the view or "1&-reply" for another page of
// the same message.
const std::string kRequest = "-cgi:-host:mail.test&-user:bob&-pass:pw&-html&-extract&-msg:";

TEST_F(MessagePagesTest, TheViewShowsHeadersAndTextsInUtf8) {
    const std::string view = page(kRequest + "1");
    EXPECT_TRUE(has(view,
                    "<h2 class=subject>Gr\xC3\xBC\xC3\x9F"
                    "e &lt;b&gt;\xC3\xA4</h2>"))
        << view;
    EXPECT_TRUE(has(view, ">J\xC3\xB6rg &lt;j@x.test&gt;</a>"));
    EXPECT_TRUE(has(view,
                    "<pre>Gr\xC3\xBC\xC3\x9F"
                    "e &lt;b&gt;aus&lt;/b&gt; Bern\n"));
    EXPECT_FALSE(has(view, "=?"));

    // An unknown charset: Latin-1, with a note; a long line broken.
    const std::string odd = page(kRequest + "3");
    EXPECT_TRUE(has(odd,
                    "<p class=notice><b>This text is in the charset &quot;x-no&quot;, which this server "
                    "does not know: it is shown as Latin-1.</b></p>"));
    // The line breaks after the blank in fourth place; the 120 letters have no blank, so they are
    // cut at column 80 and 40 remain.
    EXPECT_TRUE(has(odd, "<pre>\xC3\xA9t\xC3\xA9 \n" + std::string(80, 'x') + "\n" +
                             std::string(40, 'x') + "\n"));
}

TEST_F(MessagePagesTest, AReplyQuotesTextNeverHtmlSource) {
    const std::string reply = page(kRequest + "1&-reply");
    EXPECT_TRUE(containsAll(reply, {"name=vandra_subject value=\"RE: Gr\xC3\xBC\xC3\x9F"
                                    "e &lt;b&gt;\xC3\xA4\"",
                                    "name=vandra_to value=\"J\xC3\xB6rg &lt;j@x.test&gt;\"",
                                    "&gt; Gr\xC3\xBC\xC3\x9F"
                                    "e &lt;b&gt;aus&lt;/b&gt; Bern\n"}));
    // The word "there" is in the HTML part only, so its absence shows that the plain text alone
    // was quoted.
    EXPECT_FALSE(has(reply, "there"));
    // A reply keeps no attachments.
    EXPECT_FALSE(saved("menu.pdf"));

    const std::string html = page(kRequest + "2&-reply");
    // The HTML's &amp; becomes a bare & in the quoted text and is escaped once more for the page;
    // the tags are gone.
    EXPECT_TRUE(has(html, "Wrote:: \n&gt; Only &amp; HTML\n")) << html;
    // An escaped tag here would mean that the HTML source itself had been quoted.
    EXPECT_FALSE(has(html, "&lt;p&gt;"));
    EXPECT_FALSE(has(html, "&lt;html"));
}

TEST_F(MessagePagesTest, AForwardOffersTheAttachmentsSavedOnTheServer) {
    const std::string forward = page(kRequest + "2&-forward");
    // The box carries the file's name and starts out checked; the 7 bytes are the length of
    // "PDFDATA".
    EXPECT_TRUE(has(forward,
                    "<label><input type=checkbox name=vandra_forward value=\"menu.pdf\" "
                    "checked> menu.pdf (7 bytes)</label>"))
        << forward;
    EXPECT_EQ(work.read("cgi/vandra.tmp/~bob/menu.pdf"), "PDFDATA");
    // The text the forward carries is the HTML's text as well.
    EXPECT_TRUE(has(forward, "rows=10>Only &amp; HTML\n</textarea>")) << forward;
    EXPECT_FALSE(has(forward, "-get:menu.pdf"));
}

// One message, parsed as the readers parse what the server sends.
class ParsedMailbox : public StringReader {
public:
    using StringReader::StringReader;
    Result open(const SharedString&, const SharedString&) override {
        return Result::committed(Result::Commit::serverAccepted);
    }
    Result login(const SharedString&, const SharedString&) override {
        return Result::committed(Result::Commit::serverAccepted);
    }
    int messageCount() override { return 1; }
    // Any number gives the same message. Parts and header fields are cleared before parsing, since
    // one mailbox serves two pages and the second would otherwise add to what the first left.
    Result fetchMessage(int) override {
        reset(text);
        clearParts();
        clearHeaderFields();
        currentMessage = 1;
        return Result::committed(Result::Commit::readToSize, parseAll());
    }
    std::string text;
};

TEST_F(MessagePagesTest, AReplyQuotesThePlainVersionOfAnAlternative) {
    ParsedMailbox parsed;
    // The two versions share no word, so "Plain" or "Rich" in a page tells which one it used.
    parsed.text =
        "From: Ann <ann@x.test>\r\nTo: bob@x.test\r\nSubject: Both\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nPlain w\xF6rds\r\n--a\r\n"
        "Content-Type: text/html\r\n\r\n<p>Rich <b>words</b></p>\r\n--a--\r\n";
    const auto show = [&](const std::string& query) {
        settings.reset();
        EXPECT_EQ(decode({query}), 1);
        settings.imapHost = settings.pop3Host = settings.smtpHost = "mail.test";
        clients.currentReader = &parsed;
        return runDriver();
    };
    const std::string reply = show(kRequest + "1&-reply");
    EXPECT_TRUE(has(reply, "Wrote:: \n&gt; Plain w\xC3\xB6rds\n")) << reply;
    EXPECT_FALSE(has(reply, "Rich"));
    // The page itself shows the HTML version.
    const std::string view = show(kRequest + "1");
    // The tags stand unescaped: this part is shown as HTML, unlike the plain text of message 1.
    EXPECT_TRUE(has(view, "Rich <b>words</b>")) << view;
    EXPECT_FALSE(has(view, "Plain"));
}

}  // namespace
}  // namespace vandra::test
