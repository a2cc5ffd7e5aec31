// WebMailSite: the web mail behind a real Apache (mod_cgi) on loopback, with
// the harness's Dovecot and Postfix named in its site file, and what the web
// mail tests share to talk to it: plain HTTP/1.0 requests, the browser
// scenarios of tests/webmail/browser, and small message builders.
//
//   NEED_SITE(site);                       // skips nothing: a failed start fails
//   const Response list = site->get("/cgi-bin/vandra?-cgi:-config&-imap&-br");
//   const BrowserRun run = browser("webmail.js", "read", {{"base", site->base()}});
//
// request() bounds its wait with a 20-second receive time-out; browser() runs
// node with the JSON config and returns the script's exit code and its JSON line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "servers/ApacheServer.h"
#include "servers/MailServers.h"
#include "servers/Maildir.h"
#include "support/TempDir.h"

namespace vandra::test {

struct Response {
    std::string head;
    std::string body;
};

// One HTTP/1.0 request to 127.0.0.1; the response read until the server closes.
Response request(std::uint16_t port, const std::string& text);

class WebMailSite {
public:
    // Starts Apache with vandra as its CGI; siteExtra is appended to the site file.
    // With compressPages Apache compresses the pages for a browser that asks.
    static std::unique_ptr<WebMailSite> start(std::string& error,
                                              const std::string& siteExtra = "",
                                              bool compressPages = false);

    std::string base() const;
    Response get(const std::string& target, const std::string& headers = "") const;
    Response post(const std::string& target, const std::string& type, const std::string& body,
                  const std::string& headers = "") const;
    std::string errorLog() const;
    std::string accessLog() const;
    // The CGI's working folder (it holds the site file vandra.txt).
    std::filesystem::path cgiBin() const;
    // The web mail's own folder (VANDRA_PATH).
    std::filesystem::path dataFolder() const { return work.path() / "cgi"; }

    DovecotServer* dovecot = nullptr;
    PostfixServer* postfix = nullptr;
    TempDir work;
    std::unique_ptr<ApacheServer> apache;
};

#define NEED_SITE(name)                              \
    std::string siteError;                           \
    const auto name = WebMailSite::start(siteError); \
    ASSERT_NE(name, nullptr) << siteError

// Delivers one message with an attachment per subject into the user's INBOX.
::testing::AssertionResult delivered(const WebMailSite& site, const MailUser& user,
                                     std::initializer_list<const char*> subjects);

// 512 bytes of every value, the attachment of messageWithAttachment.
std::string attachmentBytes();
std::string base64(const std::string& bytes);
std::string messageWithAttachment(const std::string& subject);
// A value percent-encoded: letters, digits and the kept characters as they
// are, every other byte as percent and two hexadecimal digits.
std::string percentEncoded(const std::string& value, const std::string& kept,
                           const std::string& percent = "%");
// A value escaped twice, as the pages write it into a link.
std::string linkValue(const std::string& value);

// A password login through the login form's post: the Cookie header line
// that the browser then sends ("" when the login was not accepted).
std::string loginCookie(const WebMailSite& site, const MailUser& user);
// The value of the first hidden field of that name on a page, from the
// position given ("" when there is none).
std::string hiddenField(const std::string& page, const std::string& name, std::size_t from = 0);
// The form token of the user whose credentials the request headers carry (a
// Cookie or Authorization line), from the IMAP list page: what every post
// that changes something or sends needs in its field vandra_token.
std::string formToken(const WebMailSite& site, const std::string& headers);

struct BrowserRun {
    int code = -1;
    std::string found;  // the script's JSON line
};

// Runs one scenario of a script in tests/webmail/browser (for example
// "webmail.js") with the config as a JSON object of strings.
BrowserRun browser(const std::string& script, const std::string& scenario,
                   const std::vector<std::pair<std::string, std::string>>& config);
// True when playwright-core is installed beside the browser scripts.
bool browserToolsInstalled();
// True when a missing playwright-core must fail the browser tests: under CI
// (the environment variable CI is "true"), where scripts/install-browser-tests
// has run. Elsewhere they are skipped.
bool browserToolsRequired();

#define NEED_BROWSER_TOOLS()                                                               \
    do {                                                                                   \
        if (!browserToolsInstalled()) {                                                    \
            if (browserToolsRequired())                                                    \
                FAIL() << "playwright-core is missing: run scripts/install-browser-tests"; \
            GTEST_SKIP() << "skipped: playwright-core missing";                            \
        }                                                                                  \
    } while (false)

// What a Python program prints, run as python3 -c program on the message
// written to a file, with that file's name and the arguments after it.
std::string pythonOnMessage(const std::string& program, const std::string& message,
                            std::initializer_list<std::string> arguments = {});
// The decoded bytes of a message's attachment, by Python's own MIME parser.
std::string attachmentOf(const std::string& message, const std::string& fileName);
// The first of the maildir's first `count` messages that contains text.
std::string messageWith(const Maildir& maildir, std::size_t count, const std::string& text);

}  // namespace vandra::test
