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
#include <utility>
#include <vector>

#include "servers/LineClient.h"
#include "servers/WebMailSite.h"
#include "support/ContainsAll.h"
#include "support/TempDir.h"

namespace vandra::test {
namespace {

using ::testing::AnyOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// It names no folder, and the page then shows INBOX. Tests append further options at its end, such
// as &-post.
const std::string kList = "/cgi-bin/vandra?-cgi:-config&-imap&-html&-br";

// A form value as a browser posts it.
std::string formValue(const std::string& value) {
    // Unlike linkValue() this escapes once and does not keep the at sign: "a+b" becomes "a%2Bb",
    // since a bare plus sign would be read as a space in a form body.
    return percentEncoded(value, "._-");
}

std::string origin(const WebMailSite& site) {
    // A browser adds this line to the forms it posts. It has to match the site's own address, as a
    // post with another origin is answered with 403.
    return "Origin: " + site.base() + "\r\n";
}

// The text of a header field of a response ("" when absent).
std::string headerField(const Response& response, const std::string& name) {
    // The line end in front of the name ties the match to the start of a line, so a name that
    // occurs inside another field's value or at the end of a longer field name is not taken. The 4
    // added below covers that line end and the colon with its space.
    const std::size_t at = response.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    // The last field has no line end behind it, because request() cuts it off. find() then returns
    // npos, and substr() simply takes the rest of the head.
    return response.head.substr(start, response.head.find("\r\n", start) - start);
}

// The login form's post; the response is the 303 with the sealed cookie.
Response logIn(const WebMailSite& site, const MailUser& user, const std::string& password,
               bool imap = true) {
    // Returns the whole response, where loginCookie() returns only the cookie line, so that a
    // refused login can be examined too. The password is a separate argument so that a test can
    // send a wrong one for a real user.
    return site.post(
        std::string("/cgi-bin/vandra?-cgi:-config") + (imap ? "&-imap" : "") + "&-html&-br&-post",
        "application/x-www-form-urlencoded",
        "vandra_user=" + formValue(user.name) + "&vandra_pass=" + formValue(password) +
            "&vandra_mbox=INBOX",
        origin(site));
}

// The Cookie header that later requests of a logged-in browser carry.
std::string cookieOf(const Response& login) {
    // Takes the name and value and drops the attributes behind the first semicolon. It expects a
    // login that was accepted: without a Set-Cookie field the line would carry no cookie.
    const std::string line = headerField(login, "Set-Cookie");
    return "Cookie: " + line.substr(0, line.find(';')) + "\r\n";
}

std::string loggedIn(const WebMailSite& site, const MailUser& user) {
    const std::string cookie = loginCookie(site, user);
    // A function that returns a value cannot use the ASSERT macros, so a failed login is recorded
    // here and the test goes on with an empty header line. The error log printed with it tells why
    // the login failed.
    EXPECT_FALSE(cookie.empty()) << site.errorLog();
    return cookie;
}

// The action of the first form on the page whose submit button has the label.
std::string actionOf(const std::string& page, const std::string& label, std::size_t* at = nullptr) {
    const std::size_t button = page.find("<input type=submit value=\"" + label + "\"");
    if (button == std::string::npos) return {};
    // Searching backwards from the button finds the form that the button belongs to, even if other
    // forms stand before it on the page.
    const std::size_t form = page.rfind("action=", button);
    const std::size_t start = form + 8;
    if (at != nullptr) *at = form;
    // The character before the address is the quote that opened it, so the search for the same
    // character finds its end with single and double quotes alike. The 8 is the length of
    // "action=" plus that quote.
    std::string action = page.substr(start, page.find(page[start - 1], start) - start);
    // The page writes the separators as entities, and a browser decodes them before it posts:
    // "/x?-a&amp;-b" has to be sent as "/x?-a&-b".
    for (std::size_t amp; (amp = action.find("&amp;")) != std::string::npos;)
        action.replace(amp, 5, "&");
    return action;
}

std::string multipart(const std::string& boundary,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
    // The closing delimiter is left out on purpose of the callers' needs: they append "--", the
    // boundary and "--", or add another part first, such as a file. Values go in as they are, so
    // none may contain a line that starts with the delimiter.
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    return body;
}

// The address of the list row's link to message n (its view page).
std::string viewLink(const std::string& list, int n) {
    // The "&" behind the number keeps message 1 from matching message 10, and the quote at the end
    // requires the options to close the address. From there the search goes back to the href that
    // opens it, so options in the middle, such as the message's UID, are part of the result.
    const std::size_t at = list.find("&-msg:" + std::to_string(n) + "&-html&-extract\"");
    if (at == std::string::npos) return {};
    const std::size_t start = list.rfind("href=\"", at) + 6;
    return list.substr(start, list.find('"', start) - start);
}

// Messages of the folder that carry the deleted mark (T in the maildir name).
std::size_t markedDeleted(const Maildir& maildir) {
    std::size_t marked = 0;
    for (const auto& path : maildir.messages()) {
        const std::string name = path.filename().string();
        // Only letters behind ":2," are flags. The unique part before it may hold a T of its own:
        // "17.HOST:2,S" is not marked, "17.HOST:2,ST" is.
        const std::size_t info = name.find(":2,");
        if (info != std::string::npos && name.find('T', info) != std::string::npos) ++marked;
    }
    return marked;
}

// Follows one message through the pages as a browser without scripts would: list, view,
// attachment, reply with an upload. Links and form addresses are mostly read from the pages, so
// the test also shows that each page leads to the next. The angle brackets in the subject are
// there to be escaped.
TEST(WebMailTest, ListViewDownloadAndReplyThroughApache) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Quarterly <report>"}));
    const std::string cookie = loggedIn(*site, user);

    const Response list = site->get(kList, cookie);
    // Apache names HTTP/1.1 in its status line even though the request was made with HTTP/1.0.
    EXPECT_THAT(list.head, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_THAT(list.head, HasSubstr("Content-Security-Policy: default-src 'none';"));
    EXPECT_THAT(list.head, HasSubstr("Referrer-Policy: same-origin"));
    EXPECT_THAT(list.body, HasSubstr("There are 1 messages waiting"));
    EXPECT_THAT(list.body, HasSubstr("Quarterly &lt;report&gt;"));
    EXPECT_THAT(list.body, HasSubstr("<option selected>INBOX"));
    EXPECT_THAT(list.body, HasSubstr("</body></html>"));

    const Response view =
        site->get("/cgi-bin/vandra?-cgi:-config&-imap&-msg:1&-html&-extract", cookie);
    EXPECT_THAT(view.body, HasSubstr("The report is attached.\n1 &lt; 2"));
    const std::string href = "<a href=\"";
    const std::size_t link = view.body.find(href + "/cgi-bin/vandra//report.bin?");
    ASSERT_NE(link, std::string::npos) << view.body << site->errorLog();
    // The address is cut out of the page and requested unchanged, so a link that the page builds
    // wrongly fails here and not only in a browser.
    const std::size_t start = link + href.size();
    const std::string target = view.body.substr(start, view.body.find('"', start) - start);
    const Response file = site->get(target, cookie);
    EXPECT_THAT(file.head, HasSubstr("Content-Disposition: attachment; filename=\"report.bin\""));
    EXPECT_THAT(file.head, HasSubstr("sandbox"));
    // The attachment holds every byte value, among them zero, CR and LF, so this comparison fails
    // on any conversion of line ends or text on the way.
    EXPECT_EQ(file.body, attachmentBytes());
    // Forms post to the program itself, never to a path below it.
    for (const std::string* page : {&list.body, &view.body}) {
        EXPECT_THAT(*page, HasSubstr("action=\"/cgi-bin/vandra?-cgi:"));
        EXPECT_THAT(*page, Not(HasSubstr("/cgi-bin/vandra/?")));
    }

    // The reply form's post, with an uploaded file, reaches the user's mailbox
    // and sends the browser back to the list.
    const Response form = site->get(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-msg:1&-reply&-html&-extract", cookie);
    // The upload starts with control bytes and a line that looks like a delimiter but is not the
    // boundary. A parser that stops at the first "--" after a line end would cut the file short.
    const std::string upload = "\x01\x02\r\n--not-it\r\n\xff" + attachmentBytes();
    const std::string boundary = "----WebKitFormBoundaryT3stT3stT3stT3st";
    const std::string body =
        multipart(boundary, {{"vandra_token", hiddenField(form.body, "vandra_token")},
                             {"vandra_subject", "RE: Quarterly"},
                             {"vandra_from", user.address},
                             {"vandra_to", user.address},
                             {"vandra_data", "Thanks.\r\n> The report"}}) +
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"notes.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        upload + "\r\n--" + boundary + "--\r\n";
    const std::string action = actionOf(form.body, "Send");
    ASSERT_THAT(action, StartsWith("/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-from:"));
    const Response sent = site->post(action, "multipart/form-data; boundary=" + boundary, body,
                                     origin(*site) + cookie);
    EXPECT_THAT(sent.head, StartsWith("HTTP/1.1 303"))
        << sent.head << sent.body << site->errorLog();
    EXPECT_EQ(headerField(sent, "Location"),
              "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-html&-br");
    // Postfix delivers after the response has been sent, so the test has to wait. Two messages are
    // expected, the one delivered at the start and the reply.
    const auto arrived = site->dovecot->maildir(user.name).waitForMessages(2);
    ASSERT_EQ(arrived.size(), 2u);
    std::string reply;
    for (const auto& path : arrived) {
        const std::string text = Maildir::read(path);
        // The order of the files does not say which message is the reply, so it is recognised by
        // its subject.
        if (text.find("RE: Quarterly") != std::string::npos) reply = text;
    }
    EXPECT_THAT(reply, HasSubstr("filename=\"notes.bin\""));
    // 60 characters of base64 stand for 45 bytes: the 15 special bytes at the start of the upload
    // and the first 30 of the attachment. They lie before the first line break that base64()
    // inserts, so breaking the lines differently does not matter.
    EXPECT_THAT(reply, HasSubstr(base64(upload).substr(0, 60)));
    // The upload is gone from the site's folder.
    EXPECT_FALSE(std::filesystem::exists(site->work.path() / "cgi" / "notes.bin"));
    // The site file names the servers: no page names one, and no request
    // of the session asked for one.
    for (const std::string* page : {&list.body, &view.body, &form.body}) {
        EXPECT_THAT(*page, Not(HasSubstr("-host:")));
        EXPECT_THAT(*page, Not(HasSubstr("-port:")));
    }
    EXPECT_THAT(site->errorLog(), Not(HasSubstr("IGNORED")));
}

// The password may travel once, in the body of the login post. After that the test looks for it in
// every place where it could show: the cookie, the pages of a session and the access log.
TEST(WebMailTest, PasswordLoginLivesInASealedCookieOnly) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Sealed"}));

    const Response refused = logIn(*site, user, "wrong-" + user.password);
    // A wrong password is answered with the login form again under status 200, so the status alone
    // does not tell success from failure; the absent cookie does.
    EXPECT_THAT(refused.head, StartsWith("HTTP/1.1 200"));
    EXPECT_EQ(headerField(refused, "Set-Cookie"), "");
    EXPECT_THAT(refused.body, HasSubstr("Could not log in as '" + user.name + "'"));
    EXPECT_THAT(refused.body, HasSubstr("name=vandra_pass"));

    const Response login = logIn(*site, user, user.password);
    EXPECT_THAT(login.head, StartsWith("HTTP/1.1 303"));
    const std::string set = headerField(login, "Set-Cookie");
    EXPECT_THAT(set, StartsWith("vandra_login="));
    // 28800 seconds are 8 hours. The path limits the cookie to the program, HttpOnly hides it from
    // scripts, and SameSite=Strict keeps the browser from sending it with requests that another
    // site starts.
    EXPECT_THAT(set, HasSubstr("; Path=/cgi-bin/vandra; Max-Age=28800; HttpOnly; SameSite=Strict"));
    EXPECT_THAT(set, Not(HasSubstr("Secure")));  // plain HTTP here
    EXPECT_THAT(set, Not(HasSubstr(user.password)));
    // The key it is sealed under: made at the first use, for the owner alone.
    const auto key = std::filesystem::status(site->dataFolder() / "vandra.key");
    // The mask reduces the mode to the nine permission bits, so that the comparison is with
    // exactly 0600.
    EXPECT_EQ(key.permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string cookie = cookieOf(login);

    // A short session: no page and no request line holds the password.
    std::vector<Response> pages{
        site->get(kList, cookie),
        site->get("/cgi-bin/vandra?-cgi:-config&-imap&-msg:1&-html&-extract", cookie),
        site->get("/cgi-bin/vandra?-cgi:-config&-imap&-msg:1&-reply&-html&-extract", cookie),
        site->post(actionOf(site->get(kList, cookie).body, "Compose..."),
                   "application/x-www-form-urlencoded", "", origin(*site) + cookie)};
    // The list stands first in the vector and the compose page last; their own texts show that the
    // cookie opened real pages. Without that, the checks below for absent words would also pass on
    // an error page.
    EXPECT_THAT(pages[0].body, HasSubstr("There are 1 messages waiting"));
    EXPECT_THAT(pages[3].body, HasSubstr("name=vandra_from value=\"" + user.address));
    for (const Response& page : pages) {
        EXPECT_THAT(page.body, HasSubstr("name=vandra_token value=\""));
        EXPECT_THAT(page.body, Not(HasSubstr(user.password)));
        EXPECT_THAT(page.body, Not(HasSubstr("-pass:")));
        EXPECT_THAT(page.body, Not(HasSubstr("-host:")));
    }
    // The access log records the request lines, so a password passed in an address would appear
    // there.
    EXPECT_THAT(site->accessLog(), Not(HasSubstr(user.password)));

    // A cookie changed by one digit, or made under another key, opens nothing.
    std::string changed = cookie;
    // The change is made well inside the value, past its beginning, and always gives a different
    // digit: a 0 becomes 1, anything else becomes 0.
    const std::size_t digit = changed.find('=') + 30;
    changed[digit] = changed[digit] == '0' ? '1' : '0';
    std::string otherKey;
    // The subtraction leaves the length of the real value: 1 for the equals sign and 2 for the
    // line end. For "Cookie: vandra_login=abcd" with its line end that is 27 - 20 - 3 = 4. The
    // made-up value thus has the right length and only its content is wrong.
    for (std::size_t i = 0; i < cookie.size() - cookie.find('=') - 3; ++i) otherKey += 'a';
    for (const std::string& bad : {changed, "Cookie: vandra_login=" + otherKey + "\r\n"}) {
        const Response page = site->get(kList, bad);
        EXPECT_THAT(page.body, HasSubstr("Your login has ended or is not valid"));
        EXPECT_THAT(page.body, Not(HasSubstr("messages waiting")));
    }
    // Logging out ends the cookie in the browser.
    const std::string logout = "/cgi-bin/vandra?-cgi:-config&-imap&-logout&-html";
    // A plain GET of the logout address leaves the login alone, so a link or an image cannot log
    // the user out. Only the post below answers with a cookie of the same name and path and an age
    // of 0, which makes the browser drop it.
    EXPECT_EQ(headerField(site->get(logout, cookie), "Set-Cookie"), "");
    const Response out =
        site->post(logout, "application/x-www-form-urlencoded", "", origin(*site) + cookie);
    EXPECT_THAT(headerField(out, "Set-Cookie"),
                StartsWith("vandra_login=; Path=/cgi-bin/vandra; Max-Age=0"));
}

// A file part is the one way to attach something. Here a plain field carries a path on the server
// instead, as if the upload had already been stored there.
TEST(WebMailTest, AnUploadPathNamedByAPlainFieldIsNeverMailed) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    const std::string cookie = loggedIn(*site, user);
    const Response form =
        site->post(actionOf(site->get(kList, cookie).body, "Compose..."),
                   "application/x-www-form-urlencoded", "", origin(*site) + cookie);
    const std::string action = actionOf(form.body, "Send");
    ASSERT_FALSE(action.empty()) << form.body;
    // The site file holds what only the site may know.
    const std::string secret = (site->cgiBin() / "vandra.txt").string();
    const std::string boundary = "b0undary1";
    // The file could reach the mail by two ways, as an attachment or inside the text, so both are
    // tried. The same form token serves both posts.
    for (const bool inlined : {false, true}) {
        std::vector<std::pair<std::string, std::string>> fields{
            {"vandra_token", hiddenField(form.body, "vandra_token")},
            {"vandra_subject", inlined ? "inlined" : "attached"},
            {"vandra_to", user.address},
            {"vandra_data", "see the file"},
            {"vandra_filename", secret}};
        if (inlined) fields.push_back({"vandra_inline", "on"});
        site->post(action, "multipart/form-data; boundary=" + boundary,
                   multipart(boundary, fields) + "--" + boundary + "--\r\n",
                   origin(*site) + cookie);
    }
    // The log line shows that the field was seen and turned down, not just overlooked.
    EXPECT_THAT(site->errorLog(), HasSubstr("names no file uploaded with this post"));
    // Both are sent, without the file.
    const auto arrived = site->dovecot->maildir(user.name).waitForMessages(2);
    ASSERT_EQ(arrived.size(), 2u) << site->errorLog();
    for (const auto& path : arrived) {
        const std::string mail = Maildir::read(path);
        // "IMAP_PORT" would show that the content got into the mail, "vandra.txt" that the name
        // did.
        EXPECT_THAT(mail, Not(HasSubstr("IMAP_PORT")));
        EXPECT_THAT(mail, Not(HasSubstr("vandra.txt")));
    }
}

// Sends the requests that a foreign page or mail could provoke in a logged-in browser, then checks
// that the mailbox is as before. At the end the same deletion is made with the right token and
// succeeds, which shows that the token was what the refused posts lacked.
TEST(WebMailTest, NothingChangesWithoutAPostOfTheUsersOwnForm) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    // The second user has two roles: the owner of a token that is genuine but belongs to someone
    // else, and the recipient of the mails that must not be sent.
    const MailUser stranger = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"one", "two"}));
    const std::string cookie = loggedIn(*site, user);
    const std::string strangerCookie = loggedIn(*site, stranger);
    const Response list = site->get(kList, cookie);
    const std::string token = hiddenField(list.body, "vandra_token");
    const std::string strangerToken =
        hiddenField(site->get(kList, strangerCookie).body, "vandra_token");
    ASSERT_EQ(token.size(), 32u);
    // If both users had the same token, the attempts with the stranger's token would prove
    // nothing.
    ASSERT_NE(token, strangerToken);
    // The first message's page: its delete form names it by UID.
    const Response first = site->get(viewLink(list.body, 1), cookie);
    const std::string remove = actionOf(first.body, "Delete");
    ASSERT_THAT(remove, HasSubstr("&-rm&-msg:1&-br&-html")) << list.body;
    // The page has several forms, so the search for the UID starts at the address of the delete
    // form and not at the top of the page.
    const std::string uid = hiddenField(first.body, "vandra_uid", first.body.find(remove));
    // The list's own form acts on the messages checked in it.
    const std::string checked = "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-post&-br&-html";
    // The address is written out in the test, so this makes sure that it is the one the page uses.
    // Otherwise the attempts below could fail merely because they ask for something that does not
    // exist.
    ASSERT_THAT(list.body, HasSubstr("action=\"" + checked + "\">"));
    const std::string form = "application/x-www-form-urlencoded";
    // Sender, recipient and subject are all given in the address, which is as much as a link can
    // carry. The addresses are escaped twice, as the pages do it.
    const std::string send = "/cgi-bin/vandra?-cgi:-config&-imap&-from:" + linkValue(user.address) +
                             "&-to:" + linkValue(stranger.address) + "&-s:hello&-upload&-post";
    const std::string boundary = "b0undary2";
    const std::string mail =
        multipart(boundary, {{"vandra_to", stranger.address}, {"vandra_data", "as the user"}});

    // What a mail's image, link or smuggled form can make the browser send.
    struct Attempt {
        const char* what;
        Response response;
    };
    // All requests are sent while this array is filled, in the order written. They carry the valid
    // cookie, and the posts also the right origin, so nothing but the method or the token can stop
    // them.
    const Attempt attempts[] = {
        {"GET delete", site->get(remove, cookie)},
        {"GET message link with delete", site->get(viewLink(list.body, 1) + "&-rm", cookie)},
        {"GET purge", site->get(kList + "&-purge&-post", cookie)},
        {"GET send", site->get(send, cookie)},
        {"POST delete without token",
         site->post(remove, form, "vandra_uid=" + uid, origin(*site) + cookie)},
        {"POST delete with another user's token",
         site->post(remove, form, "vandra_token=" + strangerToken + "&vandra_uid=" + uid,
                    origin(*site) + cookie)},
        {"POST list delete without token",
         site->post(checked, form, "vandra_action=delete&vandra_check=" + uid,
                    origin(*site) + cookie)},
        {"POST list move with another user's token",
         site->post(checked, form,
                    "vandra_token=" + strangerToken + "&vandra_action=move&vandra_target=Trash"
                    "&vandra_check=" + uid,
                    origin(*site) + cookie)},
        {"POST create without token",
         site->post(kList + "&-post", form, "vandra_create=Evil", origin(*site) + cookie)},
        {"POST send without token",
         site->post(send, "multipart/form-data; boundary=" + boundary,
                    mail + "--" + boundary + "--\r\n", origin(*site) + cookie)},
    };
    for (const Attempt& attempt : attempts) {
        // These refusals are ordinary pages with status 200, so only their text tells that nothing
        // was done.
        EXPECT_THAT(attempt.response.head, StartsWith("HTTP/1.1 200")) << attempt.what;
        EXPECT_THAT(attempt.response.body, AnyOf(HasSubstr("Nothing was changed"),
                                                 HasSubstr("a mail is sent only by a post")))
            << attempt.what << attempt.response.body;
    }
    // A message link that names a move is refused whole: a web request may not name "-move:".
    const Response moved = site->get(viewLink(list.body, 1) + "&-move:Trash", cookie);
    EXPECT_THAT(moved.head, StartsWith("HTTP/1.1 403")) << moved.body;
    // The three checks belong to the attempts above: no message marked, none purged or moved away,
    // and no folder "Evil" created.
    EXPECT_EQ(markedDeleted(site->dovecot->maildir(user.name)), 0u);
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(site->dovecot->maildir(user.name, "Evil").root()));

    // The page's own form: done, and the browser sent on to the list.
    const Response done = site->post(remove, form, "vandra_token=" + token + "&vandra_uid=" + uid,
                                     origin(*site) + cookie);
    EXPECT_THAT(done.head, StartsWith("HTTP/1.1 303")) << done.body;
    EXPECT_EQ(headerField(done, "Location"),
              "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-html&-br");
    // This account has no Trash folder, so a deletion only sets the mark, and the message file
    // stays until the purge below. With a Trash folder the message would be moved.
    EXPECT_EQ(markedDeleted(site->dovecot->maildir(user.name)), 1u);
    // The purge form.
    const Response purge = site->post(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-post&-purge"
        "&-br&-html",
        form, "vandra_token=" + token, origin(*site) + cookie);
    EXPECT_THAT(purge.head, StartsWith("HTTP/1.1 303")) << purge.body;
    // Of the two messages only the marked one goes.
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 1u);
    // A mail that was sent by mistake would arrive with some delay. There is no event to wait for
    // when nothing should come, so the test allows a short time before it looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(site->dovecot->maildir(stranger.name).messages().empty());
}

// Message numbers shift when a message disappears: after "first" is gone, "second" is number 1. A
// page loaded before still says -msg:1, so without the UID its Delete would hit the wrong message.
TEST(WebMailTest, AnActionOnAMessageExpungedMeanwhileDoesNothing) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"first", "second", "third"}));
    const std::string cookie = loggedIn(*site, user);
    const Response list = site->get(kList, cookie);
    const std::string token = hiddenField(list.body, "vandra_token");
    const std::string view = viewLink(list.body, 1);
    const Response page = site->get(view, cookie);
    const std::string remove = actionOf(page.body, "Delete");
    ASSERT_THAT(remove, HasSubstr("&-rm&-msg:1&-br&-html"));
    const std::string uid = hiddenField(page.body, "vandra_uid", page.body.find(remove));
    ASSERT_FALSE(uid.empty()) << page.body;
    // The link in the list carries the UID as well, not only the delete form, so an old link
    // cannot open another message either.
    EXPECT_THAT(view, HasSubstr("&-msguid:" + uid + "&"));

    // Another client expunges the first message between the page and the click.
    const auto files = site->dovecot->maildir(user.name).messages();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& path : files) {
        // Removing the file from the maildir has the same effect as an expunge by another client.
        // The file is chosen by its subject, since file names do not tell the message number.
        if (Maildir::read(path).find("Subject: first") != std::string::npos)
            std::filesystem::remove(path);
    }
    const std::string fields = "vandra_token=" + token + "&vandra_uid=" + uid;
    const Response deleted =
        site->post(remove, "application/x-www-form-urlencoded", fields, origin(*site) + cookie);
    EXPECT_THAT(deleted.body,
                HasSubstr("Nothing was done: message UID " + uid + " is no longer in the folder"))
        << deleted.head << deleted.body;
    // The two messages left must be untouched; a mark here would mean that the number was used
    // instead of the UID.
    EXPECT_EQ(markedDeleted(site->dovecot->maildir(user.name)), 0u);
    const Response shown = site->get(view, cookie);
    EXPECT_THAT(shown.body, HasSubstr("is no longer in the folder"));
    // The list's form skips it too, and its box names no other message.
    const Response checked = site->post(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-post&-br&-html",
        "application/x-www-form-urlencoded",
        "vandra_token=" + token + "&vandra_action=delete&vandra_check=" + uid,
        origin(*site) + cookie);
    // For the list's form the answer is the usual redirect even though nothing was left to delete,
    // so only the count of marks shows that no other message was taken.
    EXPECT_THAT(checked.head, StartsWith("HTTP/1.1 303")) << checked.body;
    EXPECT_EQ(markedDeleted(site->dovecot->maildir(user.name)), 0u);
    // All the delivered messages have the same text, so this sentence would appear whichever of
    // them the old link had opened.
    EXPECT_THAT(shown.body, Not(HasSubstr("The report is attached.")));
}

// The counts can be followed through the test as messages and marks: INBOX starts with 3 and Trash
// with 1. Each deletion in INBOX moves one message over, and the deletion in Trash moves nothing
// but sets a mark.
TEST(WebMailTest, DeleteMovesToTheTrashFolderWhenThereIsOne) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"first", "second", "third"}));
    std::string error;
    // Delivering into "Trash" is what makes the folder exist for this user, and its presence is
    // what changes the meaning of Delete.
    ASSERT_FALSE(site->dovecot
                     ->deliver(user.name, "Subject: old\r\n\r\nthrown away\r\n", error, "Trash")
                     .empty())
        << error;
    const std::string cookie = loggedIn(*site, user);
    const Response list = site->get(kList, cookie);
    const std::string token = hiddenField(list.body, "vandra_token");
    // Purge stays offered beside the Trash.
    EXPECT_THAT(list.body, HasSubstr("value=\"Purge\""));
    const std::string form = "application/x-www-form-urlencoded";
    // Reads the maildir anew at each call and returns the number of messages together with how
    // many of them are marked as deleted.
    const auto counts = [&](const char* folder) {
        const Maildir maildir = site->dovecot->maildir(user.name, folder);
        return std::make_pair(maildir.messages().size(), markedDeleted(maildir));
    };

    // The message page's Delete, then the list's on a checked message.
    const Response page = site->get(viewLink(list.body, 1), cookie);
    const std::string remove = actionOf(page.body, "Delete");
    const std::string uid = hiddenField(page.body, "vandra_uid", page.body.find(remove));
    const Response deleted = site->post(remove, form, "vandra_token=" + token + "&vandra_uid=" + uid,
                                        origin(*site) + cookie);
    EXPECT_THAT(deleted.head, StartsWith("HTTP/1.1 303")) << deleted.body;
    // The message left INBOX without a mark, 3 - 1 = 2, and Trash grew from 1 to 2. A mere copy or
    // a mere mark would fail one of the two lines.
    EXPECT_EQ(counts("INBOX"), std::make_pair(std::size_t{2}, std::size_t{0}));
    EXPECT_EQ(counts("Trash"), std::make_pair(std::size_t{2}, std::size_t{0}));
    // The list is fetched again because the first one still shows the message that was just moved.
    // The first check box of the new page belongs to one of the two that remain.
    const Response after = site->get(kList, cookie);
    const std::string other = hiddenField(after.body, "vandra_check");
    const Response checked = site->post(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-post&-br&-html", form,
        "vandra_token=" + token + "&vandra_action=delete&vandra_check=" + other,
        origin(*site) + cookie);
    EXPECT_THAT(checked.head, StartsWith("HTTP/1.1 303")) << checked.body;
    EXPECT_EQ(counts("INBOX"), std::make_pair(std::size_t{1}, std::size_t{0}));
    EXPECT_EQ(counts("Trash"), std::make_pair(std::size_t{3}, std::size_t{0}));

    // In the Trash itself a deletion marks the message, for Purge to remove.
    const Response trash = site->get(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:Trash&-html&-br", cookie);
    // The token comes from the INBOX list and is accepted for another folder too, as it belongs to
    // the user and not to a page.
    const Response marked = site->post(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:Trash&-post&-br&-html", form,
        "vandra_token=" + token + "&vandra_action=delete&vandra_check=" +
            hiddenField(trash.body, "vandra_check"),
        origin(*site) + cookie);
    EXPECT_THAT(marked.head, StartsWith("HTTP/1.1 303")) << marked.body;
    // Still 3 messages, one of them now marked: moving it to the folder it is already in would
    // never get rid of it.
    EXPECT_EQ(counts("Trash"), std::make_pair(std::size_t{3}, std::size_t{1}));
}

// What another POP3 client of the same mailbox does between the page and the click.
class OtherPop3Session {
public:
    // Each step needs the one before it, and the && chain stops at the first answer that is not
    // +OK. A constructor cannot report that to the test, so callers have to check connected()
    // before they use the session.
    OtherPop3Session(const WebMailSite& site, const MailUser& user) {
        connected_ = client_.connect("127.0.0.1", site.dovecot->pop3Port()) &&
                     client_.readPop3Reply().rfind("+OK", 0) == 0 &&
                     client_.pop3("USER " + user.name).rfind("+OK", 0) == 0 &&
                     client_.pop3("PASS " + user.password).rfind("+OK", 0) == 0;
    }
    bool connected() const { return connected_; }
    std::string subjectOf(int number) {
        // TOP with 0 lines returns the head of the message without its text. The line end in the
        // search keeps the match at the start of a line, and the 10 is the length of that line end
        // and "Subject: " together.
        const std::string head = client_.pop3("TOP " + std::to_string(number) + " 0", true);
        const std::size_t at = head.find("\nSubject: ");
        if (at == std::string::npos) return {};
        return head.substr(at + 10, head.find('\n', at + 10) - at - 10);
    }
    bool deleteAndQuit(int number) {
        // DELE only marks the message; a POP3 server removes it when the session ends with QUIT.
        // Both answers must therefore be +OK, and the object can send no further commands
        // afterwards.
        return client_.pop3("DELE " + std::to_string(number)).rfind("+OK", 0) == 0 &&
               client_.pop3("QUIT").rfind("+OK", 0) == 0;
    }

private:
    LineClient client_;
    bool connected_ = false;
};

// The POP3 counterpart of the UID test. POP3 numbers the messages afresh in each session, so a
// form has to name its message by the unique id that the server gives in answer to UIDL.
TEST(WebMailTest, Pop3FormsNameTheirMessageByUidl) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"first", "second", "third"}));
    const std::string cookie = loggedIn(*site, user);
    // Without -imap the program reads the mailbox over POP3; the login cookie is the same one.
    const std::string pop3List = "/cgi-bin/vandra?-cgi:-config&-html&-br";
    const Response list = site->get(pop3List, cookie);
    ASSERT_THAT(list.body, HasSubstr("There are 3 messages waiting")) << list.body;
    EXPECT_THAT(list.body, Not(HasSubstr("-host:")));
    const std::string token = hiddenField(list.body, "vandra_token");
    // Each message's box carries its unique id, and its page's forms too.
    std::string ids[4];
    for (int n = 1; n <= 3; ++n) {
        const std::string link = viewLink(list.body, n);
        ASSERT_FALSE(link.empty()) << list.body;
        // The check box stands in the same table row as the link, so the search goes back from the
        // link to the start of its row and reads the first box from there.
        const std::size_t row = list.body.rfind("<tr", list.body.find(link));
        ids[n] = hiddenField(list.body, "vandra_check", row);
        ASSERT_FALSE(ids[n].empty()) << list.body;
        const Response view = site->get(link, cookie);
        const std::size_t remove = view.body.find("&-rm&-msg:" + std::to_string(n) + "&-br");
        ASSERT_NE(remove, std::string::npos) << view.body;
        // The delete form on the message's own page must carry the same id as the box in the list.
        EXPECT_EQ(hiddenField(view.body, "vandra_uidl", remove), ids[n]);
    }
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[2], ids[3]);

    // Another session deletes message 1: the page's 2 and 3 are now 1 and 2.
    OtherPop3Session other(*site, user);
    ASSERT_TRUE(other.connected());
    // The subjects are read before the deletion, while the numbers still agree with those on the
    // page. Afterwards they tell which message was left.
    const std::string subjects[] = {"", other.subjectOf(1), other.subjectOf(2), other.subjectOf(3)};
    ASSERT_TRUE(other.deleteAndQuit(1));
    // The deletion is complete at this point, because the session ended with QUIT. Checking it
    // here separates a failed preparation from a failure of the web mail.
    ASSERT_EQ(site->dovecot->maildir(user.name).messages().size(), 2u);

    // Every action on the gone message does nothing and says so.
    const std::string form = "application/x-www-form-urlencoded";
    // The token is valid and the id was right a moment ago, so the vanished message is the only
    // reason for doing nothing.
    const std::string gone = "vandra_token=" + token + "&vandra_uidl=" + formValue(ids[1]);
    // Number 1 now belongs to the former message 2. Deleting, viewing and replying would all act
    // on that one if they went by the number.
    for (const char* action :
         {"&-rm&-msg:1&-br&-html", "&-msg:1&-html&-extract", "&-msg:1&-reply&-html&-extract"}) {
        SCOPED_TRACE(action);
        const Response response =
            site->post("/cgi-bin/vandra?-cgi:-config&-post" + std::string(action), form, gone,
                       origin(*site) + cookie);
        EXPECT_THAT(response.head, StartsWith("HTTP/1.1 200")) << response.body;
        EXPECT_THAT(response.body, HasSubstr("Nothing was done: message UIDL " + ids[1] +
                                             " is no longer in the mailbox"));
        // The answer includes the list as it is now, so the user does not go on with outdated
        // numbers.
        EXPECT_THAT(response.body, HasSubstr("There are 2 messages waiting"));
        EXPECT_THAT(response.body, Not(HasSubstr("The report is attached.")));
        EXPECT_THAT(response.body, Not(HasSubstr("name=vandra_data")));
    }
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 2u);

    // The page's message 3 is found where it is now, and only it is deleted.
    const Response done = site->post(
        "/cgi-bin/vandra?-cgi:-config&-post&-rm&-msg:3&-br&-html", form,
        "vandra_token=" + token + "&vandra_uidl=" + formValue(ids[3]), origin(*site) + cookie);
    EXPECT_THAT(done.head, StartsWith("HTTP/1.1 303")) << done.body << site->errorLog();
    const auto left = site->dovecot->maildir(user.name).messages();
    ASSERT_EQ(left.size(), 1u);
    // Messages 1 and 3 are gone, so the one left has to be the former number 2.
    EXPECT_THAT(Maildir::read(left.front()), HasSubstr("Subject: " + subjects[2]));
    EXPECT_THAT(site->errorLog(), Not(HasSubstr("IGNORED")));
}

// The trace output would put the talk with the mail servers on the page. It may not be switched on
// by a form field, however that field is sent, and the request is refused as a whole, not carried
// out without the field.
TEST(WebMailTest, APostedTraceSwitchIsRefusedAsTheOptionIs) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"traced"}));
    const std::string cookie = loggedIn(*site, user);
    const Response form = site->get(
        "/cgi-bin/vandra?-cgi:-config&-imap&-mbox:INBOX&-msg:1&-reply&-html&-extract", cookie);
    EXPECT_THAT(form.body, Not(HasSubstr("vandra_verbose")));
    const std::string token = hiddenField(form.body, "vandra_token");
    const std::string send = actionOf(form.body, "Send");
    ASSERT_FALSE(send.empty()) << form.body;
    const std::string boundary = "----TraceTraceTrace";
    // Apart from its last field this is a complete and valid reply, so the refusal can only come
    // from vandra_verbose.
    const std::string mail = multipart(boundary, {{"vandra_token", token},
                                                  {"vandra_subject", "RE: traced"},
                                                  {"vandra_from", user.address},
                                                  {"vandra_to", user.address},
                                                  {"vandra_data", "Thanks."},
                                                  {"vandra_verbose", "on"}}) +
                             "--" + boundary + "--\r\n";
    struct Attempt {
        const char* what;
        Response response;
    };
    // The three attempts differ in how the field arrives: in a multipart body, in an urlencoded
    // body, and in capitals with no value as the very first field.
    const Attempt attempts[] = {
        {"the reply form's send", site->post(send, "multipart/form-data; boundary=" + boundary,
                                             mail, origin(*site) + cookie)},
        {"a view",
         site->post("/cgi-bin/vandra?-cgi:-config&-imap&-post&-msg:1&-html&-extract",
                    "application/x-www-form-urlencoded",
                    "vandra_token=" + token + "&vandra_verbose=on", origin(*site) + cookie)},
        {"the switch without a value",
         site->post(kList + "&-post", "application/x-www-form-urlencoded",
                    "VANDRA_VERBOSE&vandra_token=" + token, origin(*site) + cookie)},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        EXPECT_THAT(attempt.response.head, StartsWith("HTTP/1.1 403")) << attempt.response.body;
        EXPECT_THAT(attempt.response.body, HasSubstr("only the site may set"));
        // No server line of the send or of the mailbox reaches the page.
        EXPECT_THAT(attempt.response.body, Not(ContainsRegex("EHLO|RCPT|LOGIN|FETCH|220 ")));
    }
    EXPECT_THAT(site->errorLog(), HasSubstr("Refused web request field: vandra_verbose"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The one message is the one delivered at the start. The refused reply was addressed to the
    // same user and would have made it two.
    EXPECT_EQ(site->dovecot->maildir(user.name).messages().size(), 1u);
}

TEST(WebMailTest, ADownloadWithAWrongPasswordIsUnauthorized) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    // The mailbox is empty, so no such attachment exists; the answer must nevertheless be about
    // the login and not about the file.
    const std::string get = "/cgi-bin/vandra?-cgi:-config&-imap&-auth&-get:report.bin";
    // base64() inserts a line break after 76 characters, which would end the header line. The
    // name, the colon and the password together must therefore stay below 57 bytes.
    const Response wrong = site->get(
        get, "Authorization: Basic " + base64(user.name + ":wrong-" + user.password) + "\r\n");
    EXPECT_THAT(wrong.head, StartsWith("HTTP/1.1 401")) << wrong.body << site->errorLog();
    EXPECT_THAT(wrong.head, HasSubstr("WWW-Authenticate: Basic"));
    // Neither -auth nor credentials are given here. A download has no page on which to show the
    // login form, so this too is answered with 401.
    const Response none = site->get("/cgi-bin/vandra?-cgi:-config&-imap&-get:report.bin");
    EXPECT_THAT(none.head, StartsWith("HTTP/1.1 401"));
}

// Goes through requests that the site has to turn down, each for one reason, with a successful
// send in between that shows the valid case. The mailbox is looked at after each group, because a
// refusal in words alone would not prove that nothing was sent.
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
    // The body is complete with its closing delimiter and is used for all the sends below. It has
    // no token field, which the last of them puts in front.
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
    // Gives a mail that was sent in spite of the refusals time to arrive before the mailbox is
    // checked.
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
    // The header contains "Authorization:", so formToken() fetches the list with -auth and the
    // token belongs to the same user as the credentials.
    const std::string token = formToken(*site, basic);
    const Response authenticated =
        site->post(authSend, "multipart/form-data; boundary=" + boundary,
                   multipart(boundary, {{"vandra_token", token}}) + body, basic);
    EXPECT_THAT(authenticated.head, StartsWith("HTTP/1.1 303"))
        << authenticated.body << site->errorLog();
    // This is the only mail of the whole test that arrives.
    EXPECT_EQ(site->dovecot->maildir(user.name).waitForMessages(1).size(), 1u);

    // A file name that climbs out of the site's folder.
    const Response climb = site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-user:" + user.name +
                                     "&-pass:x&-get:..%252F..%252Fvandra.txt");
    EXPECT_THAT(climb.head, StartsWith("HTTP/1.1 403"));
    // Apache writes this line when a CGI program ends without a proper head, so its absence shows
    // that all the refusals above were real responses.
    EXPECT_THAT(site->errorLog(), Not(HasSubstr("End of script output before headers")));
    EXPECT_THAT(site->errorLog(), HasSubstr("Attempted path indirection"));
}

TEST(WebMailTest, Pop3Listing) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"first", "second"}));
    // The credentials are given as options in the address here, without a cookie or a login form,
    // so they are escaped twice like every other value in a link.
    const Response list =
        site->get("/cgi-bin/vandra?-cgi:-host:127.0.0.1&-config&-user:" + linkValue(user.name) +
                  "&-pass:" + linkValue(user.password) + "&-html&-br");
    EXPECT_THAT(list.body, HasSubstr("There are 2 messages waiting"));
    EXPECT_THAT(list.body, HasSubstr(">second</a>"));
    EXPECT_THAT(list.body, Not(HasSubstr("vandra_mbox")));  // no folders over POP3
}

}  // namespace
}  // namespace vandra::test

namespace vandra::test {
namespace {

// Holds what the browser scenarios share. Each test starts its own site, lets a script in a real
// browser use it, and then checks two things: what the script reports as JSON and what has become
// of the mailboxes on disk.
class WebMailBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both outcomes of the macro leave SetUp() at once, and GoogleTest does not run the test
        // body after a fatal failure or a skip here.
        NEED_BROWSER_TOOLS();
        std::filesystem::create_directories(output);
    }
    std::vector<std::pair<std::string, std::string>> common(const WebMailSite& site) const {
        // These settings are needed by each scenario; tests add their own at the end. The output
        // folder is given as an absolute path, so the script finds it whatever its own working
        // folder is.
        return {{"base", site.base()},
                {"chromium", "/usr/bin/chromium"},
                {"output", std::filesystem::absolute(output).string()}};
    }
    // Screenshots stay beside the test program for a person to look at.
    const std::filesystem::path output = "webmail-screenshots";
};

// The browser's version of the walk through list, view, download and reply. The script reports
// what a user would see and what the browser kept or requested; the files and mails it leaves
// behind are compared byte by byte here.
TEST_F(WebMailBrowserTest, LoginListViewDownloadAndReplyWithAnUpload) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Quarterly figures"}));
    TempDir files;
    // The length 8 is necessary: the literal starts with a zero byte, and without a length the
    // string would end before its first character. Together with the line that looks like a
    // delimiter it tests that the upload is not treated as text.
    const std::string upload = attachmentBytes() + std::string("\0\r\n--x\r\n", 8) + "end";
    const std::string uploadPath = files.write("upload.bin", upload);

    auto config = common(*site);
    config.insert(config.end(), {{"user", user.name},
                                 {"password", user.password},
                                 {"address", user.address},
                                 {"upload", uploadPath},
                                 {"attachment", "report.bin"}});
    const BrowserRun run = browser("webmail.js", "read", config);
    // The script's output and Apache's error log are printed with a failure, because the exit code
    // alone does not tell which step went wrong.
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_TRUE(containsAll(
        run.found,
        {"There are 1 messages waiting", "The report is attached.",
         "\"replySubject\":\"RE: Quarterly figures\"", "\"backInMailbox\":true", "\"foreign\":[]",
         // The login lives in one sealed cookie that no script can read.
         "\"cookies\":[{\"name\":\"vandra_login\",\"httpOnly\":true,"
         "\"sameSite\":\"Strict\",\"secure\":false,"
         "\"holdsPassword\":false}]",
         "\"pagesWithPassword\":0", "\"requestsWithPassword\":[]", "\"cookiesAfterLogout\":0"}));
    EXPECT_THAT(site->accessLog(), Not(HasSubstr(user.password)));
    // The reload of the list after the send sent nothing twice.
    EXPECT_EQ(site->dovecot->maildir(user.name).waitForMessages(2).size(), 2u);

    std::ifstream downloaded(output / "downloaded.bin", std::ios::binary);
    // The file is opened in binary mode and read whole, so the comparison covers what the browser
    // really saved.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(downloaded), {}), attachmentBytes());

    const std::string reply =
        messageWith(site->dovecot->maildir(user.name), 2, "RE: Quarterly figures");
    ASSERT_FALSE(reply.empty());
    // The attachment is decoded by Python and not by vandra, so a mistake made alike in writing
    // and reading would not go unnoticed.
    EXPECT_EQ(attachmentOf(reply, "upload.bin"), upload);
    EXPECT_THAT(reply, HasSubstr("> The report is attached."));
}

// Both mails go to a second user, whose mailbox starts empty, so the two messages waited for below
// are exactly the forwarded and the composed one.
TEST_F(WebMailBrowserTest, ForwardAndCompose) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    const MailUser other = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"Minutes"}));
    auto config = common(*site);
    config.insert(config.end(),
                  {{"other", other.address}, {"user", user.name}, {"password", user.password}});
    const BrowserRun run = browser("webmail.js", "send", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    EXPECT_THAT(run.found, HasSubstr("\"forwardSubject\":\"Fwd: Minutes\""));
    EXPECT_THAT(run.found, HasSubstr("\"composeFrom\":\"" + user.address + "\""));
    const Maildir inbox = site->dovecot->maildir(other.name);
    // messageWith() returns an empty string if no message fits, and the check that follows then
    // fails.
    const std::string forwarded = messageWith(inbox, 2, "Fwd: Minutes");
    EXPECT_THAT(forwarded, HasSubstr("The report is attached."));
    const std::string composed = messageWith(inbox, 2, "Composed in the browser");
    // The ampersand has to arrive as it was typed, not as the entity that a page uses to show it.
    EXPECT_THAT(composed, HasSubstr("Hello & welcome,"));
    EXPECT_THAT(composed, HasSubstr("From: " + user.address));
}

// Three messages take three ways: "one" is moved to Archive, "two" is deleted and purged, "three"
// stays. Here the browser logs in with Basic authentication, which is why the list address carries
// -auth.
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
    EXPECT_TRUE(containsAll(
        run.found, {"There are 3 messages waiting", "\"folders\":[\"Archive\",\"INBOX\"]",
                    "\"struck\":[\"two\"]", "\"struckAfterUndelete\":0", "\"afterPurge\":\""}));
    // The report of the script shows only what the pages claimed; the maildirs show what was
    // really done. Both folders must hold exactly one message, the right one.
    const auto kept = site->dovecot->maildir(user.name).messages();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(Maildir::read(kept[0]), HasSubstr("Subject: three"));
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
    config.insert(config.end(), {{"user", user.name}, {"password", user.password}});
    const BrowserRun run = browser("webmail.js", "pop3", config);
    ASSERT_EQ(run.code, 0) << run.found;
    EXPECT_THAT(run.found, HasSubstr("There are 2 messages waiting"));
    EXPECT_THAT(run.found, HasSubstr("second"));
}

// The mail tries many ways of getting code to run or a request sent: a script, an error handler, a
// refresh, a remote image, a script link and a mouse handler, and also markup in the subject and
// in file names. The page has to show the harmless text of it all and do nothing else.
TEST_F(WebMailBrowserTest, HostileMailRunsNothing) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    // The pieces of script in the body set window.vandraPwned to different numbers from 1 to 4.
    // The remote addresses are other loopback addresses, so a request to them would count as
    // foreign without leaving the machine.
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
    config.insert(config.end(), {{"user", user.name}, {"password", user.password}});
    const BrowserRun run = browser("webmail.js", "hostile", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    // The marker is looked at before and after a click, since the script link would act only when
    // clicked. The unchanged titles show that no script and no title element of the mail took
    // effect.
    EXPECT_TRUE(containsAll(
        run.found, {
                       "\"listTitle\":\"VANDRA Web Mail\"", "\"viewTitle\":\"VANDRA Web Mail\"",
                       "\"marker\":\"undefined\"", "\"markerAfterClick\":\"undefined\"",
                       "\"scriptElements\":0", "\"handlers\":0", "\"scriptLinks\":0",
                       "\"dialogs\":[]", "\"foreign\":[]",
                       "-msg:1&-html&-extract\""  // no refresh took it away
                   }));
    // The texts show as written, escaped in the page.
    EXPECT_THAT(run.found,
                HasSubstr("<script>document.title='pwned'</script> \\\"quoted\\\" & more"));
    EXPECT_THAT(run.found, HasSubstr("Hello"));
    // "text": the line end before the delimiter is the delimiter's.
    EXPECT_THAT(run.found, HasSubstr("<img src=x onerror=alert(1)>.txt (4 bytes)"));
}

// Here the requests come from a real browser with a live login: images in a mail that point at the
// site itself, and forms that the script forges. The browser's own rules for cookies and origins
// take part, which the socket tests can only imitate.
TEST_F(WebMailBrowserTest, ChangesAMailAsksForAreNotMade) {
    NEED_SITE(site);
    const MailUser user = site->dovecot->addUser();
    const MailUser stranger = site->dovecot->addUser();
    ASSERT_TRUE(delivered(*site, user, {"target"}));
    // The separators are written as entities because the address is placed in HTML attributes; the
    // browser turns them back when it loads the images.
    const std::string cgi = "/cgi-bin/vandra?-cgi:-config&amp;-imap&amp;-mbox:INBOX";
    const std::string mail =
        "From: Mallory <mallory@example.test>\r\nTo: " + user.address +
        "\r\nSubject: images\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
        "<p>Hello</p><img src=\"" +
        cgi +
        "&amp;-rm&amp;-msg:1&amp;-br&amp;-html\">"
        "<img src=\"" +
        cgi +
        "&amp;-purge&amp;-post&amp;-br&amp;-html\">"
        "<img src=\"" +
        cgi + "&amp;-from:" + user.address + "&amp;-to:" + stranger.address +
        "&amp;-s:hi&amp;-upload&amp;-post\">\r\n";
    std::string error;
    ASSERT_FALSE(site->dovecot->deliver(user.name, mail, error).empty()) << error;
    auto config = common(*site);
    config.insert(config.end(), {{"user", user.name},
                                 {"password", user.password},
                                 {"address", user.address},
                                 {"other", stranger.address}});
    const BrowserRun run = browser("webmail.js", "forged", config);
    ASSERT_EQ(run.code, 0) << run.found << site->errorLog();
    // Each forged post is answered by a page that says it did nothing.
    EXPECT_THAT(run.found, ContainsRegex("\"forgedDelete\":\"[^\"]*Nothing was changed"));
    EXPECT_THAT(run.found, ContainsRegex("\"forgedSend\":\"[^\"]*a mail is sent only by a post"));
    EXPECT_THAT(run.found, ContainsRegex("\"forgedCreate\":\"[^\"]*Nothing was changed"));
    EXPECT_THAT(run.found, HasSubstr("\"foreign\":[]"));
    // Leaves time for a forged mail to be delivered before the stranger's mailbox is found empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Maildir inbox = site->dovecot->maildir(user.name);
    // The two messages are "target" and the mail with the images. Neither may be purged or marked,
    // no folder may have been created, and nothing may have been sent.
    EXPECT_EQ(inbox.messages().size(), 2u);
    EXPECT_EQ(markedDeleted(inbox), 0u);
    EXPECT_FALSE(std::filesystem::exists(site->dovecot->maildir(user.name, "Evil").root()));
    EXPECT_TRUE(site->dovecot->maildir(stranger.name).messages().empty());
}

}  // namespace
}  // namespace vandra::test
