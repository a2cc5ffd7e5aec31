/*
 * Feeds query words to decodeCgiRequest() through the fixture's decode() and checks the resulting
 * settings, the header lines on out and the warnings on err. A result of 1 means the program may
 * go on and 0 that the request was refused. Small tables cover URL decoding and download types,
 * scripted local servers stand in for the web when a document is fetched, and the last test sends
 * encoded link values through a model of the web server's own decoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CgiFixture.h"
#include "support/ScriptedPeer.h"
#include "webmail/HtmlText.h"
#include "webmail/WebMailSend.h"

namespace vandra::test {
namespace {

TEST(DecodeUrlTextTest, PlusPercentAndBrokenEscapes) {
    struct Case {
        const char* in;
        std::string out;
    };
    // Broken escapes stay as they are. In "%%41" the first percent sign is not followed by two hex
    // digits and is kept, then %41 gives "A". The "%00" case needs an explicit length of 3,
    // because a plain literal would stop at the null byte.
    const Case cases[] = {
        {"a+b", "a b"}, {"%41%62", "Ab"}, {"%2b%2B", "++"}, {"100%", "100%"},
        {"%4", "%4"},   {"%zz", "%zz"},   {"%%41", "%A"},   {"x%00y", std::string("x\0y", 3)},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeUrlText(c.in).str(), c.out) << c.in;
}

TEST(DownloadContentTypeTest, PrefixForHtmlExactForTheOthers) {
    // Case matters for the exact matches, so "notes.TXT" falls back to the general binary type
    // while "page.HTML" is still recognised.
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
    // The result is 1 here too, so only settings.cgi tells a console run from a web request.
    EXPECT_EQ(decode({"-host:x"}), 1);
    EXPECT_EQ(settings.cgi, 0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(CgiRequestTest, HostUserPasswordAndFlagsFromOneQuery) {
    ASSERT_EQ(decode({"-cgi:-host:mail.test&-user:bob&-pass:secret&-html&-br"}), 1);
    EXPECT_EQ(settings.cgi, 1);
    // One -host value fills the host of all four protocols.
    for (const SharedString* host :
         {&settings.imapHost, &settings.pop3Host, &settings.smtpHost, &settings.nntpHost}) {
        EXPECT_EQ(host->str(), "mail.test");
    }
    EXPECT_EQ(settings.user.str(), "bob");
    EXPECT_EQ(settings.password.str(), "secret");
    EXPECT_EQ(settings.html, 1);
    EXPECT_EQ(settings.browse, 1);
    EXPECT_EQ(err.str(), "");
}

TEST_F(CgiRequestTest, ARefusedSendWritesRequestValuesAsText) {
    // "%2540" is an encoded percent sign followed by 40: one decoding gives "%40", and a second
    // gives "@".
    ASSERT_EQ(decode({"-cgi:-host:127.0.0.1&-from:x%2540example.test&-to:y%2540example.test&"
                      "-user:bob&-pass:secret&-msg:hi"}),
              1);
    // A value that reaches the refusal (here the port) is text on the page.
    settings.smtpPort = "<b>1";
    // Drops the header lines that decode() wrote, so the checks below see just the output of the
    // send.
    out.str("");
    EXPECT_EQ(runWebMailSend(settings, clients, out, err), 1);
    EXPECT_NE(out.str().find("Could not connect to server: 127.0.0.1:&lt;b&gt;1"), std::string::npos)
        << out.str();
    EXPECT_EQ(out.str().find("<b>"), std::string::npos) << out.str();
}

TEST_F(CgiRequestTest, ShellEscapedWordsOfTheWebServerDecodeAlike) {
    // The server splits at "+", decodes %XX and puts "\" before "&".
    ASSERT_EQ(decode({"-cgi:-host:mail.test\\&-user:bob\\&-pass:se", "cret\\&-imap\\&-mbox:Sent"}),
              1);
    EXPECT_EQ(settings.user.str(), "bob");
    // The two words are joined again with a blank, where the server had split them at the "+".
    EXPECT_EQ(settings.password.str(), "se cret");
    EXPECT_EQ(settings.imapMode, 1);
    EXPECT_EQ(clients.currentReader, &clients.imapReader);
    EXPECT_EQ(settings.mailbox.str(), "Sent");
}

TEST_F(CgiRequestTest, AHyphenInAValueStartsAnotherOption) {
    // The value keeps its hyphen, yet the text from the hyphen on is also tried as an option:
    // "-luc" matches none and is reported, while user is still "jean-luc".
    ASSERT_EQ(decode({"-cgi:-user:jean-luc&-s:well-done"}), 1);
    EXPECT_EQ(settings.user.str(), "jean-luc");
    EXPECT_EQ(settings.subject.str(), "well-done");
    // Reported where the web server logs it, not among the header lines.
    EXPECT_EQ(err.str(), "NOT MATCHED: -luc\nNOT MATCHED: -done\n");
    EXPECT_EQ(out.str().find("NOT MATCHED"), std::string::npos);
}

TEST_F(CgiRequestTest, OptionTableOrder) {
    // -tolist and -alt begin with the shorter options -to and -a, so these expectations fail if a
    // shorter name is matched first. Repeated -to values are joined with a comma.
    ASSERT_EQ(decode({"-cgi:-to:a%2Bb@x.test&-to:c@x.test&-tolist:list.txt&-alt&-bufsiz:0"
                      "&-msg:7&-cc:\"d@x.test\"&-rm"}),
              1);
    // The first decoding of the joined list makes %2B a "+", the second a blank.
    EXPECT_EQ(settings.to.str(), "a b@x.test,c@x.test");
    EXPECT_EQ(settings.toListFile.str(), cgiDirectory() + "/list.txt");
    EXPECT_EQ(settings.alternative, 1);
    EXPECT_EQ(clients.currentSender->attachments.count(), 0);
    // A requested size of 0 is replaced by 1024.
    EXPECT_EQ(settings.bufferSize, 1024);
    // A single message number sets both ends of the range.
    EXPECT_EQ(settings.firstMessage, 7);
    EXPECT_EQ(settings.lastMessage, 7);
    EXPECT_EQ(settings.cc.str(), "d@x.test");
    EXPECT_EQ(settings.remove, 1);
    EXPECT_EQ(settings.undelete, 0);
}

TEST_F(CgiRequestTest, NamesThatLeaveTheCgiDirectoryAreRefused) {
    const char* refused[] = {
        "-cgi:-file:%2E%2E%5Csecret",  // refused after decoding
        "-cgi:-tolist:../list",        // refused before decoding
        "-cgi:-a:..%2Fetc%2Fpasswd",
        "-cgi:-get:..%2F..%2Fvandra.txt",
    };
    for (const char* query : refused) {
        settings.reset();
        EXPECT_EQ(decode({query}), 0) << query;
        // The refusal goes to err alone, and out must stay empty, so not even header lines are
        // written.
        EXPECT_EQ(err.str(), "Attempted path indirection\n") << query;
        EXPECT_EQ(out.str(), "") << query;
    }
    // An absolute name stays below the directory.
    settings.reset();
    ASSERT_EQ(decode({"-cgi:-file:/etc/passwd"}), 1);
    // The name is appended after a slash even when it brings its own, hence the double slash.
    EXPECT_EQ(settings.messageFile.str(), cgiDirectory() + "//etc/passwd");
}

TEST_F(CgiRequestTest, HeaderLinesOfAPageAndOfADownload) {
    ASSERT_EQ(decode({"-cgi:-html&-redirect:/elsewhere"}), 1);
    const std::string page = out.str();
    EXPECT_EQ(page.rfind("Location: /elsewhere\r\nContent-Type: text/html\r\n"
                         "Content-Security-Policy: default-src 'none';",
                         0),
              0u);
    EXPECT_EQ(page.find("Pragma"), std::string::npos);
    EXPECT_NE(page.find("Referrer-Policy: same-origin\r\n"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store\r\n"), std::string::npos);

    settings.reset();
    ASSERT_EQ(decode({"-cgi:-get:my%20report.pdf"}), 1);
    EXPECT_EQ(settings.get, 1);
    // Unlike -file above, -get leaves the name without the CGI directory in front.
    EXPECT_EQ(settings.messageFile.str(), "my report.pdf");
    const std::string download = out.str();
    EXPECT_EQ(download.rfind("Content-Disposition: attachment; filename=\"my report.pdf\"\r\n"
                             "Pragma: no-cache\r\nContent-Location: /my report.pdf\r\n"
                             "Content-Type: application/octet-stream; name=\"my report.pdf\"\r\n"
                             "Pragma: no-cache\r\n",
                             0),
              0u);
    EXPECT_NE(download.find("; sandbox\r\n"), std::string::npos);

    settings.reset();
    ASSERT_EQ(decode({"-cgi:-get:pic.png"}), 1);
    // An image is offered inline, whereas the PDF above is sent as an attachment.
    EXPECT_EQ(out.str().rfind("Content-Disposition: inline; filename=\"pic.png\"", 0), 0u);
}

TEST_F(CgiRequestTest, CgiDirectoryFromEnvironmentSiteFileOrTemporaryDirectory) {
    // The fixture has set VANDRA_PATH, so the first request takes its directory from the
    // environment. The later ones run without that variable, first with TMPDIR set and then with a
    // site file.
    ASSERT_EQ(decode({"-cgi:-a:notes.txt"}), 1);
    EXPECT_EQ(WebMailSession::current().cgiDirectory.str(), cgiDirectory());

    ::unsetenv("VANDRA_PATH");
    ::setenv("TMPDIR", work.path().c_str(), 1);
    ASSERT_EQ(decode({"-cgi:-html"}), 1);
    EXPECT_EQ(WebMailSession::current().cgiDirectory.str(), work.path().string());
    ::unsetenv("TMPDIR");

    work.write("vandra.txt", "VANDRA_PATH /srv/mail\nMIME \"text/html\"\nTITLE Post\n");
    ASSERT_EQ(decode({"-cgi:-html&-title"}), 1);
    EXPECT_EQ(WebMailSession::current().cgiDirectory.str(), "/srv/mail");
    EXPECT_EQ(settings.mimeType.str(), "text/html");
    EXPECT_EQ(settings.title.str(), "Post");
    // -title takes its text from the TITLE line of the site file and wraps it as the page heading.
    EXPECT_EQ(settings.header.str(), "<h2><center>Post</center></h2>");
    EXPECT_EQ(settings.readConfig, 1);
}

TEST_F(CgiRequestTest, CrossSitePostsAndOversizedBodiesAreRefused) {
    environment({{"REQUEST_METHOD", "POST"}, {"HTTP_HOST", "mail.test:8080"}});
    struct Case {
        const char* origin;
        const char* referer;
        bool allowed;
    };
    // Origin decides when it is present, so a matching Referer does not rescue a foreign one. A
    // Referer whose host merely starts with ours is refused, and a request with neither header
    // passes.
    const Case cases[] = {
        {"http://mail.test:8080", nullptr, true},
        {"http://evil.test", "http://mail.test:8080/cgi-bin/vandra", false},
        {"null", nullptr, false},
        {nullptr, "http://mail.test:8080/login.html", true},
        {nullptr, "http://mail.test:8080.evil.test/", false},
        {nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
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

    // Both origin headers are gone by now, so the refusals that follow come from the size.
    environment({{"CONTENT_LENGTH", "2000000"}});
    settings.reset();
    EXPECT_EQ(decode({"-cgi:-post"}), 0);
    EXPECT_EQ(out.str().rfind("Status: 413 Request Entity Too Large\r\n", 0), 0u);
    settings.reset();
    EXPECT_EQ(decode({"-cgi:-upload&-post"}), 1);  // an upload may be larger
    // This is 64 * 1024 * 1024 + 1, one byte over 64 MiB, which is too much even for an upload.
    environment({{"CONTENT_LENGTH", "67108865"}});
    settings.reset();
    EXPECT_EQ(decode({"-cgi:-upload&-post"}), 0);
}

TEST_F(CgiRequestTest, UrlDocumentIsFetchedIntoTheCgiDirectoryAndAttached) {
    ScriptedPeer web;
    // The empty line marks the end of the request header, so the answer is sent only after the
    // whole header has arrived.
    web.readUntilLine("").send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello").close();
    web.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(web.port()) + "/doc.txt";
    ASSERT_EQ(decode({"-cgi:-url:" + url}), 1);
    EXPECT_TRUE(web.join());
    EXPECT_EQ(err.str(), "");
    // The file is named after the last part of the URL's path.
    EXPECT_EQ(work.read("cgi/doc.txt"), "hello");
    ASSERT_EQ(clients.smtpSender.attachments.count(), 1);
    EXPECT_EQ(clients.smtpSender.attachments.begin()->str(), cgiDirectory() + "/doc.txt");
}

TEST_F(CgiRequestTest, UrlThatCannotBeFetchedWarnsAndAttachesNothing) {
    ScriptedPeer web;
    web.readUntilLine("").send("HTTP/1.0 404 Not Found\r\n\r\n").close();
    web.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(web.port()) + "/gone.pdf";
    // A failed fetch does not refuse the request: the result is still 1, with a warning that
    // carries the HTTP status.
    ASSERT_EQ(decode({"-cgi:-url:" + url}), 1);
    EXPECT_TRUE(web.join());
    EXPECT_EQ(err.str(), "WARNING: URL '" + url + "' does not exist! (404)\n");
    EXPECT_EQ(clients.smtpSender.attachments.count(), 0);
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

// What the web server does to a query word: %XX decoded once.
std::string serverDecoded(const std::string& word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // The bound makes sure two characters follow: "%41" has size 3 and is decoded at index 0,
        // while "%4" is copied unchanged. Those characters must be hex digits, since stoi throws
        // on text such as "zz". A "+" is passed through.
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
    for (const char* value : {"pw-user3", "a&b+c d%e", "Sent Items/2024", "x\"y'z<>\\"}) {
        settings.reset();
        const std::string word = "-cgi:-pass:" + linkEncode(value) + "&-mbox:" + linkEncode(value);
        // The search starts at 11, the length of "-cgi:-pass:", so the first special character
        // found must be the "&" that ends the encoded password.
        EXPECT_EQ(word.find_first_of("+ -&\"'<>\\", 11), word.find("&-mbox:")) << word;
        // One layer of encoding would not be enough: "a%26b" would leave the server as "a&b", and
        // the program would split the value at the "&".
        ASSERT_EQ(decode({serverDecoded(word)}), 1);
        EXPECT_EQ(settings.password.str(), value);
        EXPECT_EQ(settings.mailbox.str(), value);
        EXPECT_EQ(err.str(), "");
    }
}

}  // namespace
}  // namespace vandra::test
