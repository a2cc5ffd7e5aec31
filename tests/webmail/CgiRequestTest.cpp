/*
 * Feeds query words to the CGI request decoder through the fixture's decode() and checks the
 * resulting settings, the header lines in out and the messages in err. In these tests a result of
 * 1 means that the run may go on, and 0 that the request was refused. decode() empties out and err
 * but keeps settings, so tests that need the defaults again between requests call
 * settings.reset(). The last test joins the link encoder to the decoder, with a stand-alone copy
 * of the web server's own decoding between them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CgiFixture.h"
#include "support/ScriptedPeer.h"
#include "webmail/HtmlText.h"
#include "webmail/WebMailSend.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(DecodeUrlTextTest, PlusPercentAndBrokenEscapes) {
    struct Case {
        const char* in;
        // A std::string and not a C string, because the "x%00y" row expects a NUL byte in the
        // middle, which a C string would end at.
        std::string out;
    };
    // Broken escapes stay as they stand. In "%%41" the first "%" is not followed by two hex digits
    // and is kept, then "%41" gives "A". A "+" that comes out of "%2B" is not turned into a space
    // afterwards.
    const Case cases[] = {
        {"a+b", "a b"}, {"%41%62", "Ab"}, {"%2b%2B", "++"}, {"100%", "100%"},
        {"%4", "%4"},   {"%zz", "%zz"},   {"%%41", "%A"},   {"x%00y", std::string("x\0y", 3)},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUrlText(c.in).str(), c.out) << c.in;
}

TEST(DownloadContentTypeTest, PrefixForHtmlExactForTheOthers) {
    // Upper case matters for some endings: "page.HTML" is still HTML, while "notes.TXT" and
    // "photo.JPG" fall back to the general binary type, as do names with an unknown ending or
    // none.
    const std::pair<const char*, const char*> cases[] = {
        {"page.HTML", "text/html"},
        {"page.htm", "text/html"},
        {"notes.txt", "text/plain"},
        {"notes.TXT", "application/octet-stream"},
        {"photo.jpg", "image/jpeg"},
        {"photo.JPG", "application/octet-stream"},
        {"a.gif", "image/gif"},
        {"a.png", "image/png"},
        {"a.zip", "application/x-zip-compressed"},
        {"README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(downloadContentType(name).str(), type) << name;
}

using CgiRequestTest = CgiFixture;

TEST_F(CgiRequestTest, AConsoleRunIsLeftAlone) {
    // Without the "-cgi:" prefix the word is no web request: the settings stay out of CGI mode and
    // no header line is written.
    EXPECT_EQ(decode({"-host:x"}), 1);
    EXPECT_EQ(settings.cgi, 0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(CgiRequestTest, UserPasswordAndFlagsFromOneQueryButNoServer) {
    // The whole query is one word, with "&" between the options. The host is dropped with a
    // message, yet the request still succeeds and the options after it take effect.
    ASSERT_EQ(decode({"-cgi:-host:mail.test&-user:bob&-pass:secret&-html&-br"}), 1);
    EXPECT_EQ(settings.cgi, 1);
    // The site file names the servers; a link's "-host:" changes none of them.
    for (const SharedString* host :
         {&settings.imapHost, &settings.pop3Host, &settings.smtpHost, &settings.nntpHost}) {
        EXPECT_EQ(host->str(), "localhost");
    }
    EXPECT_EQ(settings.user.str(), "bob");
    EXPECT_EQ(settings.password.str(), "secret");
    EXPECT_EQ(settings.html, 1);
    EXPECT_EQ(settings.browse, 1);
    EXPECT_EQ(err.str(), "IGNORED: -host: (the site names the servers)\n");
}

TEST_F(CgiRequestTest, OptionsOnlyTheSiteMaySetRefuseTheRequest) {
    // The redirect rows try several ways to reach another host: a full address, a leading "//",
    // the same with encoded slashes, and "/\", which browsers treat like "//". The last row
    // decodes to a line break that would start a header of its own.
    const char* refused[] = {
        "-cgi:-a:notes.txt&-upload",
        "-cgi:-file:message.txt",
        "-cgi:-tolist:list.txt",
        "-cgi:-extract:%2Ftmp",
        "-cgi:-exec:true&-user:bob",
        "-cgi:-log:web.log",
        "-cgi:-sens:Private",
        "-cgi:-alt:page.txt",
        "-cgi:-redirect:http%3A%2F%2F127.0.0.66%2F",
        "-cgi:-redirect://127.0.0.66/",
        "-cgi:-redirect:/%5C127.0.0.66",
        "-cgi:-redirect:%2F%2F127.0.0.66",
        "-cgi:-redirect:/x%0D%0ASet-Cookie:%20a=b",
    };
    for (const char* query : refused) {
        // A value set before the refusal could otherwise carry over into the next row.
        settings.reset();
        EXPECT_EQ(decode({query}), 0) << query;
        // rfind() with position 0 can match only at the very start, so this checks that the status
        // is the first header line.
        EXPECT_EQ(out.str().rfind("Status: 403 Forbidden\r\n", 0), 0u) << query;
        EXPECT_EQ(out.str().find("Location"), std::string::npos) << query;
        EXPECT_NE(err.str().find("Refused web request option: -"), std::string::npos) << query;
        // The attachment count and the default subject show that the refused request left nothing
        // behind for a later send.
        EXPECT_EQ(clients.smtpSender.attachments.count(), 0) << query;
        EXPECT_EQ(settings.subject.str(), "no subject") << query;
    }
    // Nothing was fetched or written into the web mail's folder.
    EXPECT_TRUE(std::filesystem::is_empty(cgiDirectory()));

    // A fetch is only noted while the request is read: it waits for a send
    // whose login the site's server accepts.
    settings.reset();
    // The address keeps its own escapes.
    EXPECT_EQ(decode({"-cgi:-user:bob&-pass:x&-url:http://127.0.0.1:9/a%20b.txt&-upload"}), 1);
    ASSERT_EQ(settings.webUrls.size(), 1u);
    EXPECT_EQ(settings.webUrls[0].str(), "http://127.0.0.1:9/a%20b.txt");
    EXPECT_EQ(clients.smtpSender.attachments.count(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(cgiDirectory()));
}

TEST_F(CgiRequestTest, NumbersAndModesReadAsOnTheCommandLine) {
    // Beyond int the number is clamped, not wrapped around to message 1.
    ASSERT_EQ(decode({"-cgi:-msg:4294967297&-news"}), 1);
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give 1. A single number sets both
    // ends of the message range.
    EXPECT_EQ(settings.firstMessage, 2147483647);
    EXPECT_EQ(settings.lastMessage, 2147483647);
    // News goes out without quoted-printable, as the command line sends it.
    EXPECT_EQ(settings.newsMode, 1);
    EXPECT_EQ(settings.quotedPrintable, 0);
    EXPECT_EQ(clients.currentSender, &clients.nntpSender);
    // The message number is no message text.
    EXPECT_EQ(settings.messageText.str(), "");
}

TEST_F(CgiRequestTest, ARefusedSendWritesRequestValuesAsText) {
    ASSERT_EQ(decode({"-cgi:-from:x%2540example.test&-to:y%2540example.test&"
                      "-user:bob&-pass:secret"}),
              1);
    // A value that reaches the refusal (here the port) is text on the page.
    settings.smtpHost = "127.0.0.1";
    // This is not a port number, so the connection fails and the refusal has to quote the value.
    settings.smtpPort = "<b>1";
    settings.messageText = "hi";
    // Drops the header lines from decode(), so that the checks below see only what the send
    // writes.
    out.str("");
    EXPECT_EQ(runWebMailSend(settings, clients, out, err), 1);
    EXPECT_NE(out.str().find("Could not connect to server: 127.0.0.1:&lt;b&gt;1"), std::string::npos)
        << out.str();
    // The escaped form being there does not rule out a second, raw copy, so that is checked
    // separately.
    EXPECT_EQ(out.str().find("<b>"), std::string::npos) << out.str();
}

TEST_F(CgiRequestTest, ShellEscapedWordsOfTheWebServerDecodeAlike) {
    // The server splits at "+", decodes %XX and puts "\" before "&".
    ASSERT_EQ(decode({"-cgi:-host:mail.test\\&-user:bob\\&-pass:se", "cret\\&-imap\\&-mbox:Sent"}),
              1);
    EXPECT_EQ(settings.user.str(), "bob");
    // The password was split over two words, "se" and "cret"; the decoder joins them with a space
    // and drops the backslash that stood before "&".
    EXPECT_EQ(settings.password.str(), "se cret");
    EXPECT_EQ(settings.imapMode, 1);
    EXPECT_EQ(clients.currentReader, &clients.imapReader);
    EXPECT_EQ(settings.mailbox.str(), "Sent");
}

TEST_F(CgiRequestTest, AHyphenInAValueStartsAnotherOption) {
    ASSERT_EQ(decode({"-cgi:-user:jean-luc&-s:well-done"}), 1);
    // The value is kept whole, but the decoder also tries the text from the hyphen on as an
    // option. "-luc" matches none and is only reported; a value holding a real option name would
    // set that option, which is why links encode their hyphens.
    EXPECT_EQ(settings.user.str(), "jean-luc");
    EXPECT_EQ(settings.subject.str(), "well-done");
    // Reported where the web server logs it, not among the header lines.
    EXPECT_EQ(err.str(), "NOT MATCHED: -luc\nNOT MATCHED: -done\n");
    EXPECT_EQ(out.str().find("NOT MATCHED"), std::string::npos);
}

TEST_F(CgiRequestTest, NamesOfTheTableAndTheirValues) {
    ASSERT_EQ(decode({"-cgi:-to:a%2Bb@x.test&-to:c@x.test&-msg:7&-cc:\"d@x.test\"&-rm"
                      "&-s:%22Hi%22&-sensible&-extract"}),
              1);
    // Each value is decoded once: the link's "%2B" is the "+" of the address.
    EXPECT_EQ(settings.to.str(), "a+b@x.test,c@x.test");
    EXPECT_EQ(settings.firstMessage, 7);
    EXPECT_EQ(settings.lastMessage, 7);
    // Quotes around a value are removed, whether they came as they are, as here, or as "%22", as
    // in the subject.
    EXPECT_EQ(settings.cc.str(), "d@x.test");
    EXPECT_EQ(settings.remove, 1);
    EXPECT_EQ(settings.undelete, 0);
    EXPECT_EQ(settings.subject.str(), "Hi");
    // "-extract" is accepted without a value, while the form that names a directory is among the
    // refused options above.
    EXPECT_EQ(settings.extract, 1);
    // A name is the whole name: "-sensible" is neither "-s:" nor "-sens:".
    EXPECT_EQ(err.str(), "NOT MATCHED: -sensible\n");
}

TEST_F(CgiRequestTest, NamesThatLeaveTheCgiDirectoryAreRefused) {
    // The separators and dots are encoded, so the names look harmless until they are decoded; the
    // check has to see the decoded name. The second row uses a backslash as the separator.
    const char* refused[] = {
        "-cgi:-get:..%2F..%2Fvandra.txt",
        "-cgi:-get:%2E%2E%5Csecret",
    };
    for (const char* query : refused) {
        settings.reset();
        EXPECT_EQ(decode({query}), 0) << query;
        EXPECT_EQ(err.str(), "Attempted path indirection\n") << query;
        EXPECT_THAT(out.str(), StartsWith("Status: 403 Forbidden\r\n")) << query;
        // The refusal page must not repeat the name that was asked for.
        EXPECT_THAT(out.str(), Not(HasSubstr("vandra.txt"))) << query;
    }
}

TEST_F(CgiRequestTest, HeaderLinesOfAPageAndOfADownload) {
    // A redirect to a path on the same site is allowed, and its "%3F" appears decoded in the
    // Location line.
    ASSERT_EQ(decode({"-cgi:-html&-redirect:/cgi-bin/vandra%3Fx"}), 1);
    const std::string page = out.str();
    EXPECT_EQ(page.rfind("Location: /cgi-bin/vandra?x\r\nContent-Type: text/html; charset=utf-8\r\n"
                         "Content-Security-Policy: default-src 'none';",
                         0),
              0u);
    // The one stylesheet of the site, never a style the page or a mail holds.
    EXPECT_NE(page.find("; style-src 'self';"), std::string::npos) << page;
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(page.find("Pragma"), std::string::npos);
    EXPECT_NE(page.find("Referrer-Policy: same-origin\r\n"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store\r\n"), std::string::npos);

    // Without the reset the "-html" and the redirect of the page request would still be set for
    // the download.
    settings.reset();
    ASSERT_EQ(decode({"-cgi:-get:my%20report.pdf"}), 1);
    EXPECT_EQ(settings.get, 1);
    EXPECT_EQ(settings.messageFile.str(), "my report.pdf");
    const std::string download = out.str();
    // The header lines are compared as one block, so their order counts too. The decoded name,
    // with its space, stands in each place that quotes it.
    EXPECT_EQ(download.rfind("Content-Disposition: attachment; filename=\"my report.pdf\"\r\n"
                             "Pragma: no-cache\r\nContent-Location: /my report.pdf\r\n"
                             "Content-Type: application/octet-stream; name=\"my report.pdf\"\r\n"
                             "Pragma: no-cache\r\n",
                             0),
              0u);
    // The sandbox directive makes a browser that opens the file treat it as cut off from the site,
    // with no scripts.
    EXPECT_NE(download.find("; sandbox\r\n"), std::string::npos);

    settings.reset();
    ASSERT_EQ(decode({"-cgi:-get:pic.png"}), 1);
    // An image is offered for display in the page, unlike the PDF above, which is sent as an
    // attachment.
    EXPECT_EQ(out.str().rfind("Content-Disposition: inline; filename=\"pic.png\"", 0), 0u);
}

TEST_F(CgiRequestTest, CgiDirectoryFromEnvironmentSiteFileOrTemporaryDirectory) {
    // The fixture has set VANDRA_PATH and the working directory holds no site file yet, so the
    // environment is the source here. The steps below take it away and then add a site file.
    ASSERT_EQ(decode({"-cgi:-br"}), 1);
    EXPECT_EQ(WebMailSession::current().cgiDirectory.str(), cgiDirectory());

    ::unsetenv("VANDRA_PATH");
    ::setenv("TMPDIR", work.path().c_str(), 1);
    // TMPDIR is not among the variables the fixture clears, so the test has to unset it itself
    // once this is checked.
    ASSERT_EQ(decode({"-cgi:-html"}), 1);
    EXPECT_EQ(WebMailSession::current().cgiDirectory.str(), work.path().string());
    ::unsetenv("TMPDIR");

    // The fixture made this directory the working directory, which is where the site file is
    // found.
    work.write("vandra.txt", "VANDRA_PATH /srv/mail\nMIME \"text/html\"\nTITLE Post\n");
    ASSERT_EQ(decode({"-cgi:-html&-title"}), 1);
    EXPECT_EQ(WebMailSession::current().cgiDirectory.str(), "/srv/mail");
    EXPECT_EQ(settings.mimeType.str(), "text/html");
    EXPECT_EQ(settings.title.str(), "Post");
    // The header is built from the title, as the site file sets none.
    EXPECT_EQ(settings.header.str(), "<h2><center>Post</center></h2>");
    EXPECT_EQ(settings.readConfig, 1);
}

TEST_F(CgiRequestTest, TheListsPageSizeAndStylesheetAreTheSites) {
    work.write("vandra.txt", "PAGESIZE 7\nSTYLESHEET /site/mail.css\n");
    // A request may name its page, order and words, never the site's choices.
    ASSERT_EQ(decode({"-cgi:-config&-imap&-page:3&-order:size_up&-find:x&-pagesize:0"
                      "&-stylesheet:http://127.0.0.9/x.css&-html&-br"}),
              1);
    EXPECT_EQ(settings.pageSize, 7);
    EXPECT_EQ(settings.styleSheet.str(), "/site/mail.css");
    EXPECT_EQ(settings.listPage, 3);
    EXPECT_EQ(settings.listOrder.str(), "size_up");
    EXPECT_EQ(settings.listFind.str(), "x");
    // The two site options are unknown names to a request: they are reported, and the request goes
    // on with the site's values.
    EXPECT_NE(err.str().find("NOT MATCHED: -pagesize"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("NOT MATCHED: -stylesheet"), std::string::npos);
}

TEST_F(CgiRequestTest, CrossSitePostsAndOversizedBodiesAreRefused) {
    environment({{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "mail.test:8080"}});
    struct Case {
        const char* origin;
        const char* referer;
        bool allowed;
    };
    // A present Origin decides alone: the second row is refused although its Referer fits. The
    // Referer counts only when there is no Origin, and a request with neither is allowed. The
    // fifth row begins with the right host and port, so comparing only the start of the address
    // would let it through.
    const Case cases[] = {
        {"http://mail.test:8080", nullptr, true},
        {"http://evil.test", "http://mail.test:8080/cgi-bin/vandra", false},
        {"null", nullptr, false},
        {nullptr, "http://mail.test:8080/login.html", true},
        {nullptr, "http://mail.test:8080.evil.test/", false},
        {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        // Each row sets or removes both variables, so that nothing remains from the row before.
        c.origin ? ::setenv("HTTP_ORIGIN", c.origin, 1) : ::unsetenv("HTTP_ORIGIN");
        c.referer ? ::setenv("HTTP_REFERER", c.referer, 1) : ::unsetenv("HTTP_REFERER");
        settings.reset();
        const int result = decode({"-cgi:-post&-html"});
        EXPECT_EQ(result, c.allowed ? 1 : 0) << (c.origin ? c.origin : c.referer ? c.referer : "");
        if (!c.allowed) {
            EXPECT_EQ(out.str().rfind("Status: 403 Forbidden\r\n", 0), 0u);
        }
    }
    ::unsetenv("HTTP_ORIGIN");
    ::unsetenv("HTTP_REFERER");

    // The method is still POST, but Origin and Referer are gone, as in the last row above, so only
    // the length can cause a refusal now.
    environment({{"CONTENT_LENGTH", "2000000"}});
    settings.reset();
    EXPECT_EQ(decode({"-cgi:-post"}), 0);
    EXPECT_EQ(out.str().rfind("Status: 413 Request Entity Too Large\r\n", 0), 0u);
    settings.reset();
    // The same 2000000 bytes that were just refused pass once the request is an upload.
    EXPECT_EQ(decode({"-cgi:-upload&-post"}), 1);  // an upload may be larger
    // One byte more than 64 MiB (64 * 1024 * 1024 = 67108864), which is too much even for an
    // upload.
    environment({{"CONTENT_LENGTH", "67108865"}});
    settings.reset();
    EXPECT_EQ(decode({"-cgi:-upload&-post"}), 0);
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

// What the web server does to a query word: %XX decoded once.
std::string serverDecoded(const std::string& word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Both digits must lie inside the word: in "%41" the index 0 + 2 is below the size 3,
        // while a cut-off "%4" is copied as it stands. std::stoi throws on text that is not
        // hexadecimal, so this helper suits only words with well-formed escapes.
        if (word[i] == '%' && i + 2 < word.size()) {
            out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

TEST_F(CgiRequestTest, LinkValuesSurviveTheServersDecoding) {
    // The values hold the characters that have a meaning on the way: "&" and "-" start options,
    // "+" and "%" belong to the encoding, and quotes are stripped. In "pw-user3" the tail even
    // begins like the user option.
    for (const char* value : {"pw-user3", "a&b+c d%e", "Sent Items/2024", "x\"y'z<>\\"}) {
        settings.reset();
        const std::string word = "-cgi:-pass:" + linkEncode(value) + "&-mbox:" + linkEncode(value);
        // "-cgi:-pass:" is 11 characters long, so the search starts at the encoded value. The
        // first special character found must be the "&" before "-mbox:", which shows that the
        // value itself contains none.
        EXPECT_EQ(word.find_first_of("+ -&\"'<>\\", 11), word.find("&-mbox:")) << word;
        // The word is decoded twice, first as the server does it and then by the request decoder.
        // A value encoded for one round only would arrive with a bare "&" or "-" and fall apart
        // into options.
        ASSERT_EQ(decode({serverDecoded(word)}), 1);
        EXPECT_EQ(settings.password.str(), value);
        EXPECT_EQ(settings.mailbox.str(), value);
        // An empty error text proves that no part of a value was tried as an option, as happens
        // with a bare hyphen.
        EXPECT_EQ(err.str(), "");
    }
}

}  // namespace
}  // namespace vandra::test
