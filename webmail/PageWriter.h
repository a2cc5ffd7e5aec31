// PageWriter: the fragments of the web-mail pages, written in the order in
// which the web-mail driver walks the mailbox.
//
// Pages: the message list ("-br"), the message view ("-msg:" n), the reply and
// forward forms ("-reply", "-forward"; message 0 is the compose form) and the
// login form. Every page is an HTML document in UTF-8 (declared in the page as
// in the header) with a language, the viewport of a phone, the site's one
// stylesheet (Settings::styleSheet; the pages carry no style of their own), a
// bar with the user, Compose, Purge (both login modes) and, in password mode,
// Logout, and a footer with the project's version; every page but the list
// links back to the list at its page, order and search. The list: the folder
// bar, the sort and search forms (IMAP), "Messages first to last of total"
// with the links to the first, previous, next and last page, then one form
// around a table of one line a message (a box naming its UID or POP3 unique
// id, sender, subject linking to the message, date, size, an attachment mark)
// whose buttons act on the checked messages. Each control has a label.
//
// Each link and form leads back to the program with the options of the next
// step: the query Q ("-config"; in IMAP mode "-imap" and the folder; the
// list's page, order and search words; the servers come from the site file
// alone), then "&-auth" with Basic authentication. No page holds the
// password: in password mode the sealed login cookie carries it. Every form
// that may change something posts (with "-post") the user's form token and,
// beside the number, the UID of its message (IMAP) or its unique id (POP3,
// when the server lists them). Links and forms name no server, port or TLS
// choice: the site file does. The labels are the replaceable texts of
// Settings::labels; the page settings (FONT, TITLE, HEADER, TRAILER and the
// body colours) are the site's own HTML and are written as given.
//
// Every value that comes from mail, from the request or from the server is
// written escaped (htmlEscape) or, inside a link, encoded (linkEncode). An
// HTML body is cleaned by cleanHtmlBody first.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "read/ContentBuffer.h"
#include "settings/Settings.h"
#include "webmail/ForwardedFiles.h"

namespace vandra {

// One line of the message list.
struct ListRow {
    int number = 0;          // the message's number in the folder (or the result)
    std::uint32_t uid = 0;   // IMAP
    std::string_view uniqueId;  // POP3
    bool deleted = false;
    bool seen = true;
    bool attachment = false;
    SharedString date;
    long long size = 0;
};

class PageWriter {
public:
    PageWriter(const Settings& settings, std::ostream& out);

    // Where the fragments go from now on (the list buffers rows it gets out
    // of their order).
    void setOutput(std::ostream& out) { out_ = &out; }

    void head(std::string_view timeText);
    void folderBarStart(const std::vector<SharedString>& folders);
    void summary(int count, long long size);
    void folderBarEnd();
    // The list page's sort and search forms and where the page stands:
    // "Messages first to last of total" and the links to the first, the
    // previous, the next and the last page.
    void listControls(const std::vector<SharedString>& folders, int first, int last, int total,
                      int page, int pages);
    // The list page's table inside the form of its actions.
    void listStart(const std::vector<SharedString>& folders);
    void listRow(const ListRow& row);
    void listEnd(int total);
    void rowStart(int processed);
    // The header lines of a shown message (the message settings are filled).
    void headerBlock(bool deleted, const SharedString& replyAddress, const SharedString& date,
                     long long size);
    void rowBodyStart();
    // The one place a message's text reaches the page.
    void bodyText(std::string_view text, bool html, bool partFollows);
    // bodyText for a body of any size in its buffer, written piece by piece.
    // The cleaner needs an HTML body whole: one larger than kHtmlCleanLimit
    // is shown as text (its source, escaped, whole) after a line that says
    // so, never cut.
    static constexpr std::size_t kHtmlCleanLimit = 4 * 1024 * 1024;
    void bodyContent(const ContentBuffer& text, bool html, bool partFollows);
    void attachmentLine(const SharedString& name, std::size_t length, const SharedString& type);
    // An attachment saved for the forward form, which offers it to be sent on.
    void forwardedFile(const SharedString& name, std::size_t length) {
        forwarded_.push_back({name, length});
    }
    // The forms of a message; uid (IMAP) or uniqueId (POP3) goes with every
    // form that names it.
    void buttons(int number, std::uint32_t uid, std::string_view uniqueId, bool deleted,
                 const SharedString& replyAddress, const std::vector<SharedString>& folders);
    void deletionLine(const SharedString& label, std::string_view separator, std::uint32_t number);
    // A failure shown to the browser (its full text goes to standard error).
    void failure(std::string_view text);
    // A line that says what the request did not do.
    void notice(std::string_view text);
    // The whole page of the login form (the password mode's start), with the
    // reason it is shown again when there is one.
    void loginPage(std::string_view why);
    void footer();
    // The head of the page shown while a reply, forward or new message is
    // sent: it returns the browser to the mailbox after three seconds and
    // shows what follows as plain text.
    void resultHead(std::string_view timeText);

    // The link parts, for tests.
    std::string query() const;
    std::string credentials() const;
    std::string hiddenFields() const;
    std::string folderQuery(bool withMailbox) const;
    std::string postOrAuth() const;
    // The list page's address at its page, order and search: where a change
    // sends the browser with 303, and where every page links back to.
    std::string listTarget() const;
    // The page, order and search words of the list as a link carries them
    // ("" for the first page of the unsorted list).
    std::string listState(bool withPage) const;

private:
    void endLine();
    const SharedString& label(std::string_view key) const { return s_.labels.text(key); }
    std::string action(std::string_view rest) const;
    std::string pageLink(int page) const;
    void documentHead(std::string_view title);
    void folderOptions(const std::vector<SharedString>& folders);
    std::string uidField(std::uint32_t uid, std::string_view uniqueId) const;
    void deleteForm(int number, const std::string& idField, bool deleted);
    void moveForm(int number, const std::string& idField, const std::vector<SharedString>& folders);
    void replyForm(const SharedString& replyAddress, bool forward);
    std::string domain() const;
    std::string title() const;
    // The query without the list's state.
    std::string baseQuery() const;

    const Settings& s_;
    std::ostream* out_;
    // The form token field, made once for the user it was made for.
    mutable std::string tokenUser_;
    mutable std::string tokenField_;
    std::vector<ForwardedFiles::Saved> forwarded_;
};

}  // namespace vandra
