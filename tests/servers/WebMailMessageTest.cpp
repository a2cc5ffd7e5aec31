// A message's texts, a reply and a forward in a real browser (headless
// Chromium through tests/webmail/browser/message.js) behind Apache, reading
// the harness's Dovecot and sending through its Postfix: names and texts in
// Latin-1 and UTF-8, encoded words, RFC 2231 file names, a reply to an HTML
// mail, and a forward whose attachments arrive in the recipient's Maildir as
// they were, read back by Python's email package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "servers/WebMailSite.h"
#include "support/ContainsAll.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The body holds raw ISO-8859-1 bytes under a matching charset header, so the page must convert
// them before it can show them as UTF-8. The literals are split after \xDF because a hex escape
// takes in each hex digit that follows: "\xDFe" would be one escape, too large for a char. The
// link of 400 letters has no place to break, which gives the width check something to catch.
std::string latin1Mail(const MailUser& to) {
    return "From: =?iso-8859-1?q?J=F6rg_M=FCller?= <joerg@example.test>\r\nTo: " + to.address +
           "\r\nSubject: =?iso-8859-1?q?Gr=FC=DFe_aus_M=FCnchen?=\r\n"
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=iso-8859-1\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n"
           "Sch\xF6ne Gr\xFC\xDF"
           "e vom Stra\xDF"
           "enfest.\r\n"
           "http://127.0.0.1/" +
           std::string(400, 'a') + "\r\n";
}

// Sender and subject travel as base64 encoded words, the text as plain 8-bit UTF-8. The file name
// is percent-encoded UTF-8: %C3%9C is Ü, %20 a space and %E2%9C%93 the check mark, so a reader
// must arrive at "Übersicht ✓.bin".
std::string utf8Mail(const MailUser& to) {
    return "From: =?utf-8?b?" + base64("Зоя Ülker") +
           "?= <zoya@example.test>\r\nTo: " + to.address + "\r\nSubject: =?utf-8?b?" +
           base64("Привет, мир ✓") +
           "?=\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           "Добрый день — naïve ✓\r\n--b1\r\n"
           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename*=utf-8''%C3%9Cbersicht%20%E2%9C%93.bin\r\n"
           "\r\n" +
           base64(attachmentBytes()) + "\r\n--b1--\r\n";
}

// 50 KB of every byte value.
std::string largeBytes() {
    std::string bytes;
    // As 7 is odd, i * 7 runs through all 256 values in each block of 256, and i / 256 shifts
    // every block by one: block 0 starts 0, 7, 14, block 1 starts 1, 8, 15. Neighbouring blocks
    // therefore differ, and a lost or doubled one shows in the comparison. The result is the same
    // on each call, so a test can build it again to compare.
    for (int i = 0; bytes.size() < 50 * 1024; ++i)
        bytes += static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
}

// The only text part is HTML, so a quoted text has to be made from it. The style rule, the bold
// word and the &amp; each leave a trace if that conversion goes wrong. One attachment has a plain
// file name, the other a percent-encoded ISO-8859-1 one, where %FC is ü and %DF is ß: "Grüße.bin".
std::string htmlMail(const MailUser& to) {
    return "From: Ann <ann@example.test>\r\nTo: " + to.address +
           "\r\nSubject: Plans\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><head><style>p { color: red }</style></head><body>"
           "<p>Hello <b>from</b> the HTML side &amp; more</p><p>Zweite Zeile: Grüße</p>"
           "</body></html>\r\n--b1\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
           base64(largeBytes()) +
           "\r\n--b1\r\n"
           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename*=iso-8859-1''Gr%FC%DFe.bin\r\n\r\n" +
           base64(attachmentBytes()) + "\r\n--b1--\r\n";
}

// Each attachment of a message as Python's email package reads it: the
// decoded file name, a tab, the decoded bytes in hexadecimal, one a line.
std::vector<std::pair<std::string, std::string>> attachmentsOf(const std::string& message) {
    // get_content() gives bytes for a binary part but a str for a text part; the second case falls
    // back to the decoded payload, so both can be written as hex. Hex also keeps line ends and
    // tabs of the content out of the output, which is split at exactly these.
    const std::string text = pythonOnMessage(
        "import email,email.policy,sys\n"
        "m=email.message_from_binary_file(open(sys.argv[1],\"rb\"),policy=email.policy.default)\n"
        "for p in m.iter_attachments():\n"
        "    print(p.get_filename()+\"\\t\"+p.get_content().hex() if isinstance(p.get_content(),"
        "bytes) else p.get_filename()+\"\\t\"+p.get_payload(decode=True).hex())\n",
        message);
    std::vector<std::pair<std::string, std::string>> found;
    std::size_t at = 0;
    // Only lines closed by a newline count, which print writes after each attachment. With no
    // output the loop never runs and the result is empty.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        std::string bytes;
        // Two hex digits make one byte: for "a.bin\t00ff" the tab is at 5, so i is 6 for "00" and
        // 8 for "ff", then stops at the line's size of 10. An empty attachment has nothing after
        // the tab and yields an empty string.
        for (std::size_t i = tab + 1; i + 1 < line.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        found.emplace_back(line.substr(0, tab), bytes);
    }
    return found;
}

class WebMailMessageTest : public ::testing::Test {
protected:
    // Missing browser tools fail the test rather than skip it; after a fatal failure here
    // GoogleTest doesn't run the test body.
    void SetUp() override {
        if (!browserToolsInstalled()) {
            FAIL() << "playwright-core is missing: run scripts/install-browser-tests";
        }
        std::filesystem::create_directories(output);
    }
    // The settings every scenario of message.js gets here; callers append their own users. The
    // output path is made absolute so that it holds whatever directory the script runs in.
    std::vector<std::pair<std::string, std::string>> common(const WebMailSite& site) const {
        return {{"base", site.base()},
                {"chromium", "/usr/bin/chromium"},
                {"output", std::filesystem::absolute(output).string()}};
    }
    // A failed ASSERT leaves only this helper: the test is marked as failed, but the caller goes
    // on with its next line.
    static void deliver(const WebMailSite& site, const MailUser& user, const std::string& mail) {
        std::string error;
        ASSERT_FALSE(site.dovecot->deliver(user.name, mail, error).empty()) << error;
    }
    // The scenario of message.js ("reply" or "forward") run to its end on the
    // HTML mail in a new user's INBOX, written to a second new user: other.
    void answerHtmlMail(const WebMailSite& site, const std::string& scenario, MailUser& other,
                        BrowserRun& run) const {
        // Both users are new, and the harness delivers nothing to the second, so what a test finds
        // in that Maildir came from the browser's send. The results go out through references
        // because ASSERT_EQ needs a function that returns void.
        const MailUser user = site.dovecot->addUser();
        other = site.dovecot->addUser();
        deliver(site, user, htmlMail(user));
        auto config = common(site);
        config.insert(config.end(),
                      {{"user", user.name}, {"password", user.password}, {"other", other.address}});
        run = browser("message.js", scenario, config);
        ASSERT_EQ(run.code, 0) << run.found << site.errorLog();
    }
    // Screenshots stay beside the test program for a person to look at.
    const std::filesystem::path output = "webmail-screenshots";
};

TEST_F(WebMailMessageTest, NamesAndTextsInTheirCharsetsReadAsUtf8) {
    NEED_SITE(site);
    const MailUser latin1 = site->dovecot->addUser();
    const MailUser utf8 = site->dovecot->addUser();
    deliver(*site, latin1, latin1Mail(latin1));
    deliver(*site, utf8, utf8Mail(utf8));
    auto config = common(*site);
    // The configuration holds plain strings, so the two users go in as one JSON array. Nothing is
    // escaped here: names and passwords must hold no quote or backslash. The order counts, as
    // results come back in it: "links" is empty for the Latin-1 mail and names one file for the
    // UTF-8 mail.
    config.emplace_back("users", "[{\"user\":\"" + latin1.name + "\",\"password\":\"" +
                                     latin1.password + "\",\"shot\":\"view-latin1\"},{\"user\":\"" +
                                     utf8.name + "\",\"password\":\"" + utf8.password +
                                     "\",\"shot\":\"view-utf8\"}]");
    const BrowserRun run = browser("message.js", "texts", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    // The list and the page: decoded names and subjects, the texts converted.
    EXPECT_TRUE(containsAll(run.found, {"Grüße aus München", "Jörg Müller <joerg@example.test>",
                                        "Schöne Grüße vom Straßenfest.", "Привет, мир ✓",
                                        "Зоя Ülker <zoya@example.test>", "Добрый день — naïve ✓",
                                        "\"links\":[[],[\"Übersicht ✓.bin (512 bytes)\"]]"}));
    // "=?" opens an encoded word, so one left undecoded would show here.
    EXPECT_THAT(run.found, Not(HasSubstr("=?")));
    // UTF-8 taken for Latin-1 and converted again turns ü (C3 BC) into "Ã¼"; the "Ã" gives away
    // such a double conversion.
    EXPECT_THAT(run.found, Not(HasSubstr("Ã")));
    // The long line is broken: the page is no wider than the window.
    EXPECT_THAT(run.found, HasSubstr("\"overflow\":[0,0]"));
    EXPECT_THAT(run.found, HasSubstr("\"foreign\":[]"));
}

TEST_F(WebMailMessageTest, AReplyToAnHtmlMailQuotesItsText) {
    NEED_SITE(site);
    MailUser other;
    BrowserRun run;
    // The helper's ASSERTs end only the helper; this wrapper ends the test too, so that an
    // unfilled run or other is not examined.
    ASSERT_NO_FATAL_FAILURE(answerHtmlMail(*site, "reply", other, run));
    EXPECT_TRUE(
        containsAll(run.found, {"\"replySubject\":\"RE: Plans\"",
                                "> Hello FROM the HTML side & more", "> Zweite Zeile: Grüße"}));
    // Neither tags nor the content of the style element may pass into the quoted text.
    EXPECT_THAT(run.found, Not(HasSubstr("<p>")));
    EXPECT_THAT(run.found, Not(HasSubstr("color: red")));
    // Read from the recipient's Maildir, this is the reply as it was sent, not just as the form
    // showed it.
    const std::string reply = messageWith(site->dovecot->maildir(other.name), 1, "RE: Plans");
    ASSERT_FALSE(reply.empty());
    EXPECT_THAT(reply, HasSubstr("> Hello FROM the HTML side & more"));
    EXPECT_THAT(reply, Not(HasSubstr("<html")));
    // A reply carries no attachment of the mail.
    EXPECT_TRUE(attachmentsOf(reply).empty());
}

TEST_F(WebMailMessageTest, AForwardKeepsTheAttachments) {
    NEED_SITE(site);
    MailUser other;
    BrowserRun run;
    ASSERT_NO_FATAL_FAILURE(answerHtmlMail(*site, "forward", other, run));
    // Both files are offered already checked, under their decoded names, so a forward sent without
    // touching the boxes keeps them.
    EXPECT_TRUE(containsAll(run.found, {"\"forwardSubject\":\"Fwd: Plans\"",
                                        "\"offered\":[{\"value\":\"data.bin\",\"checked\":true},"
                                        "{\"value\":\"Grüße.bin\",\"checked\":true}]",
                                        "Hello FROM the HTML side & more"}));
    const std::string forwarded = messageWith(site->dovecot->maildir(other.name), 1, "Fwd: Plans");
    ASSERT_FALSE(forwarded.empty());
    const auto attachments = attachmentsOf(forwarded);
    // An ASSERT, since the lines below index both entries; the message is cut to 3000 characters
    // because its attachments would flood the output.
    ASSERT_EQ(attachments.size(), 2u) << forwarded.substr(0, 3000);
    EXPECT_EQ(attachments[0].first, "data.bin");
    // Compared inside EXPECT_TRUE, a mismatch reports just "false" and doesn't print 50 KB of
    // binary data.
    EXPECT_TRUE(attachments[0].second == largeBytes());
    EXPECT_EQ(attachments[1].first, "Grüße.bin");
    EXPECT_TRUE(attachments[1].second == attachmentBytes());
}

// A forward's form names files by their names in the user's own folder:
// a forged one (another user's file, the site's own, a path, one never
// saved) refuses the send.
TEST(WebMailForwardTest, AForgedAttachmentRefusesTheSend) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    const MailUser other = site->dovecot->addUser();
    const MailUser victim = site->dovecot->addUser();
    std::string error;
    // Both views save the attachments, each in the user's own folder.
    const std::string view = "/cgi-bin/vandra?-cgi:-config&-imap&-msg:1&-html&-extract";
    // The victim's view puts a real file where the forged path points. The user's own view creates
    // the folder that path starts from, and saves the data.bin that the last, accepted forward
    // needs.
    for (const MailUser* each : {&user, &victim}) {
        ASSERT_FALSE(site->dovecot->deliver(each->name, htmlMail(*each), error).empty()) << error;
        ASSERT_THAT(site->get(view, loginCookie(*site, *each)).body, HasSubstr("data.bin"));
    }
    const std::string victimFile = "../~" + victim.name + "/data.bin";
    // The path climbs out of the user's folder into the victim's. Checking that it leads to an
    // existing file shows that the later refusal isn't merely for a file that is missing.
    ASSERT_TRUE(std::filesystem::exists(site->dataFolder() / "vandra.tmp" / ("~" + user.name) /
                                        victimFile));

    // Cookie and token are genuine and shared by all the posts below, so the refused and the
    // accepted ones differ in subject and file name only.
    const std::string cookie = loginCookie(*site, user);
    const std::string token = formToken(*site, cookie);
    const std::string boundary = "----WebKitFormBoundaryF0rg3dF0rg3dF0rg";
    const std::string action =
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-from:" + linkValue(user.address) +
        "&-upload&-forward&-post&-rm";
    // Builds the multipart body by hand, as a browser's form would not send such names. The
    // opening delimiter is written first, and each field then ends with the delimiter of the next.
    const auto forward = [&](const std::string& subject, const std::string& file) {
        std::string body = "--" + boundary + "\r\n";
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"vandra_token", token},
                 {"vandra_subject", subject},
                 {"vandra_from", user.address},
                 {"vandra_to", other.address},
                 {"vandra_data", "See the attachment."},
                 {"vandra_forward", file}}) {
            if (value.empty()) continue;
            body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                    "\r\n--" + boundary + "\r\n";
        }
        // After the last field the body ends in "--boundary\r\n". Dropping the line end and adding
        // "--\r\n" turns it into the closing delimiter "--boundary--\r\n".
        body.resize(body.size() - 2);
        body += "--\r\n";
        return site->post(action, "multipart/form-data; boundary=" + boundary, body,
                          "Origin: " + site->base() + "\r\n" + cookie);
    };
    // From vandra.tmp/~user, "../../vandra.txt" climbs to the data folder, so the last two cases
    // name the same file, once relative and once absolute.
    for (const std::string& file :
         {victimFile, std::string("never-saved.bin"), std::string("../../vandra.txt"),
          (site->dataFolder() / "vandra.txt").string()}) {
        // An accepted send is answered by a 303, so a refusal must show its message and also lack
        // that status.
        const Response refused = forward("forged", file);
        EXPECT_THAT(refused.body, HasSubstr("is not one this web mail saved for you")) << file;
        EXPECT_THAT(refused.head, Not(HasSubstr(" 303 "))) << file;
    }
    // What arrives is the one forward of the user's own saved file.
    EXPECT_THAT(forward("plain", "data.bin").head, HasSubstr(" 303 ")) << site->errorLog();
    // Exactly one message may be there, and its subject tells which post it came from: "plain" for
    // the accepted one, "forged" for the four others.
    const auto arrived = site->dovecot->maildir(other.name).waitForMessages(1);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_THAT(Maildir::read(arrived[0]), HasSubstr("Subject: plain"));
}

}  // namespace
}  // namespace vandra::test
