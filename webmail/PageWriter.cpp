/*
 * Writes the HTML pages of a mailbox straight to an output stream: message list, single message,
 * reply form, login and result pages. Elements stay open between calls, so order matters: head()
 * opens the main part that footer() closes, listStart() opens the form and table that listRow()
 * fills and listEnd() closes, and rowStart(), headerBlock(), rowBodyStart(), the body calls and
 * buttons() make up one message. Links and form targets are built from the settings by small query
 * methods, which carry mailbox, page, order and search from one request to the next. Subject and
 * sender are read from the settings too, so they must be those of the message being written.
 */
#include "webmail/PageWriter.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "webmail/FormToken.h"
#include "webmail/HtmlCleaner.h"
#include "webmail/HtmlText.h"
#include "webmail/ListOrder.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailSession.h"

#ifndef VANDRA_VERSION
// Used when the build does not define the macro itself; footer() prints it.
#define VANDRA_VERSION "unknown"
#endif

namespace vandra {

namespace {

constexpr const char* kDefaultTitle = "VANDRA Web Mail";

// The lengths are compared first because strncasecmp looks at no more than the given count:
// without that test "INBOX" would equal "INBOX2".
bool equalNoCase(const SharedString& a, const SharedString& b) {
    return a.length() == b.length() && strncasecmp(a.text(), b.text(), a.length()) == 0;
}

// "Thu, 31 Dec 2026 06:55:40 +0000" as "31 Dec 2026 06:55"; any other text
// as it is.
std::string shortDate(std::string_view date) {
    std::string_view text = date;
    const std::size_t comma = text.find(',');
    // Only a comma within the first five characters is taken as the end of a weekday. In the
    // example above it stands at 3, so four characters go, and then the blank.
    if (comma != std::string_view::npos && comma <= 4) text.remove_prefix(comma + 1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const std::size_t colon = text.find(':');
    // The colon of "31 Dec 2026 06:55:40" is at 14, so 17 characters are kept: up to the colon and
    // the two digits of the minutes. With no colon, or fewer than two characters after it, the
    // date comes back whole, weekday included.
    if (colon == std::string_view::npos || colon + 3 > text.size()) return std::string(date);
    return std::string(text.substr(0, colon + 3));
}

// Kilobytes are rounded up, so 1025 bytes show as "2 KB" and no message shows as 0 KB.
std::string shortSize(long long size) {
    if (size < 1024) return std::to_string(size) + " B";
    if (size < 1024 * 1024) return std::to_string((size + 1023) / 1024) + " KB";
    // Counted in tenths of a megabyte, with half a megabyte added before the division to round to
    // the nearest tenth. 1572864 bytes give 15, shown as "1.5 MB".
    const long long tenths = (size * 10 + 1024 * 1024 / 2) / (1024 * 1024);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The name of "Name <address>" (its quotes taken off), else the whole text.
std::string_view senderName(std::string_view from) {
    // Example: the sender "Ann" in quotes before <a@b> gives Ann, while <a@b> alone has no name
    // and comes back whole. The result is a view into the argument, so that text must outlive it.
    const std::size_t angle = from.find('<');
    if (angle == std::string_view::npos) return from;
    std::string_view name = from.substr(0, angle);
    while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.remove_suffix(1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '"')) name.remove_prefix(1);
    return name.empty() ? from : name;
}

}  // namespace

// Only the stream's address is kept, so the stream must outlive the writer.
PageWriter::PageWriter(const Settings& settings, std::ostream& out) : s_(settings), out_(&out) {}

// Flushes as well as ending the line, so the page so far leaves the stream's buffer at each call.
void PageWriter::endLine() {
    *out_ << "\n" << std::flush;
}

// The result is escaped already and must not be escaped again. Links need the plain value, so
// head() picks domain or SMTP host for itself there.
std::string PageWriter::domain() const {
    return htmlEscape(s_.domain.empty() ? s_.smtpHost : s_.domain);
}

std::string PageWriter::title() const {
    return s_.title.empty() ? std::string(kDefaultTitle) : s_.title.str();
}

// The start of most links: it begins with "?", so whatever follows has to be a "&-" part. Mode and
// mailbox are added for IMAP alone.
std::string PageWriter::baseQuery() const {
    // The servers come from the site file alone: a link names none.
    std::string q = "?-cgi:-config";
    if (s_.imapMode) {
        q += "&-imap";
        if (!s_.mailbox.empty()) q += "&-mbox:" + linkEncode(s_.mailbox);
    }
    return q;
}

// Adds only what differs from a plain first page: page 1, an empty order text and an empty search
// add nothing. Page 3 with no order or search gives "&-page:3". pageLink() passes false because it
// puts in a page of its own.
std::string PageWriter::listState(bool withPage) const {
    std::string state;
    if (withPage && s_.listPage > 1) state += "&-page:" + std::to_string(s_.listPage);
    const std::string order = ListOrder(s_.listOrder.view()).text();
    if (!order.empty()) state += "&-order:" + order;
    const std::string find = ListOrder::cleanFind(s_.listFind.view());
    if (!find.empty()) state += "&-find:" + linkEncode(SharedString(find));
    return state;
}

std::string PageWriter::query() const {
    return baseQuery() + listState(true);
}

std::string PageWriter::credentials() const {
    // The password never stands in a link: the login cookie or the
    // browser's Basic credentials go with every request.
    return s_.auth ? "&-auth" : "";
}

// Returns the form token as a hidden input, built once and then reused. The const method fills the
// cache in tokenUser_ and tokenField_. A change of user builds it anew, and an empty result is not
// kept as final: the next call asks for the token again.
std::string PageWriter::hiddenFields() const {
    // One token for the user on the whole page: a list has forms by the thousand.
    if (tokenUser_ != s_.user.str() || tokenField_.empty()) {
        tokenUser_ = s_.user.str();
        const std::string token = WebMailAccess::token(s_, WebMailSession::current());
        tokenField_ = token.empty() ? std::string()
                                    : std::string("<input type=hidden name=") + FormToken::kField +
                                          " value=\"" + token + "\">";
    }
    return tokenField_;
}

// Names the message by an id that does not depend on its place in the list, for forms that also
// send its number. A uid of 0 or an empty unique id means there is none, and the form then goes
// out with the number alone.
std::string PageWriter::uidField(std::uint32_t uid, std::string_view uniqueId) const {
    if (s_.imapMode) {
        if (uid == 0) return {};
        return "<input type=hidden name=vandra_uid value=\"" + std::to_string(uid) + "\">";
    }
    // A POP3 id may hold any printable character.
    if (uniqueId.empty()) return {};
    return "<input type=hidden name=vandra_uidl value=\"" + htmlEscape(uniqueId) + "\">";
}

// Unlike baseQuery() it leaves "&-imap" to the caller. Without the mailbox it serves forms whose
// own field names the folder; with both, the link and the field would each name one.
std::string PageWriter::folderQuery(bool withMailbox) const {
    std::string q = "?-cgi:-config";
    if (withMailbox && !s_.mailbox.empty()) q += "&-mbox:" + linkEncode(s_.mailbox);
    return q;
}

std::string PageWriter::postOrAuth() const {
    // The body carries the form token (and the message's UID).
    return s_.auth ? "&-auth&-post" : "&-post";
}

std::string PageWriter::listTarget() const {
    return s_.scriptPath.str() + query() + credentials() + "&-html&-br";
}

// The page comes from the argument, not from the settings, so the list state is added without its
// page. Otherwise a link would carry two page parts.
std::string PageWriter::pageLink(int page) const {
    const std::string state = page > 1 ? "&-page:" + std::to_string(page) : std::string();
    return s_.scriptPath.str() + baseQuery() + state + listState(false) + credentials() +
           "&-html&-br";
}

// Opens a form that the caller must close. Nothing is escaped here, so names and searches within
// rest have to be link-encoded before the call.
std::string PageWriter::action(std::string_view rest) const {
    return "<form method=post action=\"" + s_.scriptPath.str() + std::string(rest) + "\">";
}

// Ends with the head closed and no body begun: each kind of page writes its own body tag next.
void PageWriter::documentHead(std::string_view shownTitle) {
    *out_ << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          << "<title>" << shownTitle << "</title>";
    if (!s_.styleSheet.empty()) {
        *out_ << "<link rel=\"stylesheet\" href=\"" << htmlEscape(s_.styleSheet) << "\">";
    }
    *out_ << "</head>";
}

// Leaves the main element open for footer() to close. At most 24 characters of the time are shown,
// the length of a ctime() text without its line end.
void PageWriter::head(std::string_view timeText) {
    documentHead(title());
    *out_ << "<body" << s_.background << s_.textColour << s_.bgColour << ">" << s_.font;
    endLine();
    if (!s_.header.empty()) {
        *out_ << s_.header;
        endLine();
    }

    // Fetched once and used in both the compose and the purge form.
    const std::string h = hiddenFields();
    // The site's own header, when it has one, is the page's heading.
    *out_ << "<header class=bar>" << (s_.header.empty() ? "<h1>" + title() + "</h1>" : "")
          << "<p class=user>" << htmlEscape(s_.user)
          << "@" << domain() << "</p><nav class=tools aria-label=\"Mailbox\">";
    // The compose target is put together by hand, as "&-to:" comes right after the configuration
    // part. Mode and mailbox, which baseQuery() would have added, must therefore be added here.
    std::string imapPart;
    if (s_.imapMode) {
        imapPart = "&-imap";
        if (!s_.mailbox.empty()) imapPart += "&-mbox:" + linkEncode(s_.mailbox);
    }
    *out_ << action("?-cgi:-config&-to:" + linkEncode(s_.user) + "@" +
                    linkEncode(s_.domain.empty() ? s_.smtpHost : s_.domain) + imapPart +
                    listState(true) + postOrAuth() + "&-msg:0&-reply&-html")
          << h << "<input type=submit value=\"" << htmlEscape(label("STRING_Compose"))
          << "\"></form>";
    // Both login modes: deleted mail does not pile up.
    *out_ << action(query() + postOrAuth() + "&-purge&-br&-html") << h
          << "<input type=submit value=\"" << htmlEscape(label("STRING_Purge")) << "\"></form>";
    if (!s_.auth) {
        // Password mode: the login cookie ends here.
        *out_ << action(baseQuery() + "&-logout&-html") << "<input type=submit value=\""
              << htmlEscape(label("STRING_Logout")) << "\"></form>";
    }
    *out_ << "</nav><p class=time>" << htmlEscape(timeText.substr(0, 24)) << "</p></header>";
    endLine();
    *out_ << "<main>";
    // The list itself needs no link back to the list.
    if (!s_.browse) {
        *out_ << "<nav class=back><a href=\"" << listTarget() << "\">Back to the list</a></nav>";
    }
    endLine();
}

// Opens the folder bar, which folderBarEnd() closes; summary() can stand between them. The outer
// element is written before the mode is tested, so that it is there to be closed for POP3 too.
void PageWriter::folderBarStart(const std::vector<SharedString>& folders) {
    *out_ << "<div class=folders>";
    if (!s_.imapMode) return;
    *out_ << action(folderQuery(false) + (s_.auth ? "&-auth" : "") + "&-post&-imap&-br&-html")
          << hiddenFields() << "<label for=vandra_mbox>Folder</label> "
          << "<select id=vandra_mbox name=vandra_mbox>";
    for (const SharedString& folder : folders) {
        *out_ << "<option" << (equalNoCase(folder, s_.mailbox) ? " selected" : "") << ">"
              << htmlEscape(folder) << "</option>";
    }
    *out_ << "</select> <input type=submit value=\"" << htmlEscape(label("STRING_Folder"))
          << "\"></form>";
}

void PageWriter::summary(int count, long long size) {
    *out_ << "<p class=summary>" << label("STRING_Thereare") << " " << count << " "
          << label("STRING_Messageswaiting") << " (" << size << " bytes)";
    endLine();
    *out_ << "</p>";
}

// The closing tag stands outside the mode test, to match the opening one in folderBarStart(). The
// heading below the bar appears for the list only, and is a fixed "INBOX" for POP3.
void PageWriter::folderBarEnd() {
    if (s_.imapMode) {
        *out_ << action(folderQuery(false) + (s_.auth ? "&-auth" : "") + "&-post&-imap&-br&-html")
              << hiddenFields() << "<label for=vandra_create>New folder</label> "
              << "<input type=text id=vandra_create name=vandra_create size=15 "
                 "placeholder=\"New folder\"> "
              << "<input type=submit value=\"" << htmlEscape(label("STRING_Create"))
              << "\"></form>";
    }
    *out_ << "</div>";
    if (s_.browse) *out_ << "<h2>" << htmlEscape(s_.imapMode ? s_.mailbox : "INBOX") << "</h2>";
}

// Writes the sort and search forms (IMAP) and the page links. Each form carries on the other's
// setting: sorting keeps the search, and searching keeps the order. Neither carries a page number,
// since a page of the old list means nothing in the new one.
void PageWriter::listControls(const std::vector<SharedString>& folders, int first, int last,
                              int total, int page, int pages) {
    const std::string find = ListOrder::cleanFind(s_.listFind.view());
    if (s_.imapMode) {
        const ListOrder order(s_.listOrder.view());
        // The mailbox is part of this target through baseQuery(). The search form below leaves it
        // out, because its own folder choice sends one.
        const std::string target = s_.scriptPath.str() + baseQuery() + credentials() + "&-post";
        *out_ << "<div class=find><form method=post action=\"" << target
              << (find.empty() ? "" : "&-find:" + linkEncode(SharedString(find)))
              << "&-br&-html\"><label for=vandra_sort>Sort by</label> "
              << "<select id=vandra_sort name=vandra_sort>";
        for (const char* key : {"arrival", "date", "from", "subject", "size"}) {
            // The key goes through ListOrder, as the current order does, so both sides of the
            // comparison have the same form. The label is the key with its first letter made upper
            // case: "date" shows as "Date".
            const ListOrder option(key, "down");
            *out_ << "<option value=" << key
                  << (option.key() == order.key() ? " selected" : "") << ">"
                  << static_cast<char>(key[0] - 'a' + 'A') << (key + 1) << "</option>";
        }
        *out_ << "</select> <label for=vandra_dir>Order</label> "
              << "<select id=vandra_dir name=vandra_dir><option value=down"
              << (order.descending() ? " selected" : "") << ">Descending</option><option value=up"
              << (order.descending() ? "" : " selected") << ">Ascending</option></select> "
              << "<input type=submit value=\"Sort\"></form>";
        const std::string orderText = order.text();
        *out_ << "<form method=post role=search action=\"" << s_.scriptPath.str()
              << "?-cgi:-config&-imap" << credentials() << "&-post"
              << (orderText.empty() ? "" : "&-order:" + orderText) << "&-br&-html\">"
              << "<label for=vandra_find>Search</label> <input type=search id=vandra_find "
                 "name=vandra_find placeholder=\"Subject, sender, text\" value=\""
              << htmlEscape(find) << "\"> <label for=vandra_in>in</label> "
              << "<select id=vandra_in name=vandra_mbox>";
        for (const SharedString& folder : folders) {
            *out_ << "<option" << (equalNoCase(folder, s_.mailbox) ? " selected" : "") << ">"
                  << htmlEscape(folder) << "</option>";
        }
        *out_ << "</select> <input type=submit value=\"Search\"></form></div>";
        endLine();
    }
    *out_ << "<nav class=pages aria-label=\"Pages\"><p>";
    // With no messages first and last are not used, so their values do not matter then.
    if (total == 0) {
        *out_ << "No messages";
    } else {
        *out_ << "Messages " << first << " to " << last << " of " << total;
    }
    // The link to all messages keeps the order but drops search and page, which is why it is not
    // made with listState().
    if (!find.empty()) {
        *out_ << " matching &ldquo;" << htmlEscape(find) << "&rdquo; (<a href=\""
              << s_.scriptPath << baseQuery()
              << (ListOrder(s_.listOrder.view()).text().empty()
                      ? ""
                      : "&-order:" + ListOrder(s_.listOrder.view()).text())
              << credentials() << "&-html&-br\">all messages</a>)";
    }
    *out_ << "</p>";
    if (pages > 1) {
        const auto link = [&](int to, const char* text, const char* rel) {
            // A target that is the current page or lies outside 1 to pages becomes plain text. On
            // page 1 of 3, "First" (1) and "Previous" (0) are text, while "Next" leads to 2 and
            // "Last" to 3.
            if (to == page || to < 1 || to > pages) {
                *out_ << "<span>" << text << "</span> ";
            } else {
                *out_ << "<a href=\"" << pageLink(to) << "\"" << rel << ">" << text << "</a> ";
            }
        };
        link(1, "First", "");
        link(page - 1, "Previous", " rel=prev");
        link(page + 1, "Next", " rel=next");
        link(pages, "Last", "");
    }
    *out_ << "</nav>";
    endLine();
}

// Opens one form around the whole table, so that the check boxes of all rows are sent with
// whichever button is pressed. HTML forms cannot be nested, so a row must not hold a form of its
// own. listEnd() closes both table and form.
void PageWriter::listStart(const std::vector<SharedString>& folders) {
    *out_ << action(query() + postOrAuth() + "&-br&-html") << hiddenFields()
          << "<div class=actions>";
    // The buttons share one field name, and a browser sends the value of the pressed one only;
    // that value is the action. It is written unquoted, so it must be a single plain word.
    const auto button = [&](const char* value, const std::string& text) {
        *out_ << "<button type=submit name=vandra_action value=" << value << ">"
              << htmlEscape(text) << "</button> ";
    };
    button("delete", label("STRING_Delete").str());
    if (s_.imapMode) {
        // POP3 deletes at the session's end: nothing is left to undelete.
        button("undelete", label("STRING_UnDelete").str());
        button("read", "Mark read");
        button("unread", "Mark unread");
        button("move", label("STRING_Moveto").str());
        *out_ << "<select name=vandra_target aria-label=\"Folder to move to\">";
        // The folder choice is sent with the other actions too, as it belongs to the same form.
        folderOptions(folders);
        *out_ << "</select>";
    }
    *out_ << "</div><table class=messages><thead><tr><th scope=col><span class=hidden>"
             "Select</span></th><th scope=col>"
          << label("STRING_From") << "</th><th scope=col>" << label("STRING_Subject")
          << "</th><th scope=col>" << label("STRING_Date") << "</th><th scope=col>"
          << label("STRING_Size")
          << "</th><th scope=col><span class=hidden>Attachment</span></th></tr></thead><tbody>";
    endLine();
}

// Writes one table row. Sender and subject come from the settings and the rest from the row, so
// the caller must have set both for this message before the call.
void PageWriter::listRow(const ListRow& row) {
    std::string id;
    if (s_.imapMode) {
        id = std::to_string(row.uid);
    } else {
        // A POP3 message without a unique id is named by its number behind a "#": message 5 sends
        // "#5", which tells a number from an id.
        id = row.uniqueId.empty() ? "#" + std::to_string(row.number) : std::string(row.uniqueId);
    }
    // Escaped once here and then used in both the check box's label and the link text, so it must
    // not be escaped again below.
    const std::string subject = s_.subject.empty() ? "(no subject)" : htmlEscape(s_.subject);
    std::string view = s_.scriptPath.str() + baseQuery() + listState(true) + credentials();
    // The uid is added if there is one; the number follows in either case.
    if (s_.imapMode && row.uid != 0) view += "&-msguid:" + std::to_string(row.uid);
    view += "&-msg:" + std::to_string(row.number) + "&-html&-extract";
    *out_ << "<tr" << (row.deleted ? " class=deleted" : !row.seen ? " class=unread" : "")
          << "><td><input type=checkbox name=vandra_check value=\"" << htmlEscape(id)
          << "\" aria-label=\"Select: " << subject << "\"></td><td class=from title=\""
          << htmlEscape(s_.from) << "\">" << htmlEscape(senderName(s_.from.view()))
          << "</td><td class=subject><a href=\"" << view << "\" title=\""
          << htmlEscape(label("STRING_View")) << "\">" << (row.deleted ? "<strike>" : "")
          << subject << (row.deleted ? "</strike>" : "") << "</a></td><td class=date>"
          << htmlEscape(shortDate(row.date.view())) << "</td><td class=size>"
          << shortSize(row.size) << "</td><td class=mark>"
          << (row.attachment ? "<span title=\"Attachment\">&#128206;</span>" : "")
          << "</td></tr>";
    endLine();
}

void PageWriter::listEnd(int total) {
    // Six is the number of columns that listStart() heads and listRow() fills; a new column has to
    // be added in all three places.
    if (total == 0) *out_ << "<tr><td colspan=6>No messages</td></tr>";
    *out_ << "</tbody></table></form>";
    endLine();
}

// The article opened here is closed by buttons(), the last call for a message.
void PageWriter::rowStart(int) {
    *out_ << "<article class=message>";
}

void PageWriter::headerBlock(bool deleted, const SharedString& replyAddress,
                             const SharedString& date, long long size) {
    // The value is written as it stands, so that the From line can hold a link. Each caller must
    // escape the text it passes in.
    const auto line = [&](const char* key, const std::string& value) {
        *out_ << "<tr><th scope=row>" << label(key) << "</th><td>" << value << "</td></tr>";
        endLine();
    };
    *out_ << "<h2 class=subject>" << (deleted ? "<strike>" : "") << htmlEscape(s_.subject)
          << (deleted ? "</strike>" : "") << "</h2><table class=headers>";
    endLine();
    line("STRING_Date", htmlEscape(date));
    if (!s_.dispositionTo.empty()) line("STRING_ReceiptTo", htmlEscape(s_.dispositionTo));
    if (!s_.importanceText.empty()) line("STRING_Importance", htmlEscape(s_.importanceText));
    if (!s_.sensitivity.empty()) line("STRING_Sensitivity", htmlEscape(s_.sensitivity));
    if (!s_.organization.empty()) line("STRING_Organization", htmlEscape(s_.organization));
    // The link leads to the reply address while the text shows the sender, as the two may differ.
    line("STRING_From",
         "<a href=\"mailto:" + mailtoEncode(replyAddress) + "\">" + htmlEscape(s_.from) + "</a>");
    line("STRING_To", htmlEscape(s_.to));
    if (!s_.cc.empty()) line("STRING_Cc", htmlEscape(s_.cc));
    if (s_.showSize) line("STRING_Size", std::to_string(size) + " bytes");
    *out_ << "</table>";
}

// buttons() closes this element at its start, so it must be opened for each message, even one
// without any text.
void PageWriter::rowBodyStart() {
    *out_ << "<div class=body>";
}

void PageWriter::bodyText(std::string_view text, bool html, bool partFollows) {
    if (html) {
        *out_ << cleanHtmlBody(text);
    } else {
        // Line ends at the end of the text are cut off: "a\n\n" is written as "a". Text of line
        // ends alone gives npos, and then nothing is written, as npos + 1 must not decide the
        // length.
        const std::size_t last = text.find_last_not_of('\n');
        *out_ << "<pre>"
              << htmlEscape(text.substr(0, last == std::string_view::npos ? 0 : last + 1));
        endLine();
        *out_ << "</pre>";
    }
    *out_ << (partFollows ? "<br>" : "<p>");
}

// Writes a text of any size. HTML up to kHtmlCleanLimit is gathered into one string for the
// cleaner; longer HTML is shown as escaped source, and that and plain text are written piece by
// piece.
void PageWriter::bodyContent(const ContentBuffer& text, bool html, bool partFollows) {
    if (html && text.size() <= kHtmlCleanLimit) {
        bodyText(std::string_view(text.str()), true, partFollows);
        return;
    }
    if (html) {
        *out_ << "<p><i>This HTML text (" << text.size()
              << " bytes) is too large to be shown as a page; its source follows as text.</i>";
        endLine();
    }
    *out_ << "<pre>";
    // The text's own line ends at its end are held back: the one the pre
    // ends with shows no empty line, more would (a gap above what follows).
    // A run of them of any length is written in blocks, never held in memory.
    static const std::string kLineEnds(4096, '\n');
    // Counts line ends not yet written, across pieces. For "a\n", "\n" and "b\n" it goes to 1,
    // then 2; the third piece first writes those two, then "b", and holds 1. What is left at the
    // end is dropped, and endLine() writes the single last one.
    std::size_t heldBack = 0;
    text.forEachPiece([this, &heldBack](std::string_view piece) {
        const std::size_t last = piece.find_last_not_of('\n');
        if (last == std::string_view::npos) {
            heldBack += piece.size();
            return true;
        }
        // For 10000 held line ends it writes 4096, 4096 and 1808. The step subtracts the same
        // minimum as was written, so the unsigned count ends at exactly 0 instead of wrapping
        // round.
        for (; heldBack > 0; heldBack -= std::min(heldBack, kLineEnds.size()))
            out_->write(kLineEnds.data(),
                        static_cast<std::streamsize>(std::min(heldBack, kLineEnds.size())));
        *out_ << htmlEscape(piece.substr(0, last + 1));
        heldBack = piece.size() - last - 1;
        return true;
    });
    endLine();
    *out_ << "</pre>" << (partFollows ? "<br>" : "<p>");
}

void PageWriter::attachmentLine(const SharedString& name, std::size_t length,
                                const SharedString& type) {
    // The encoded name stands in the path as well as in the query. The path part has to come
    // before baseQuery(), which starts with "?".
    const std::string encoded = linkEncode(name);
    *out_ << "<p class=attachment><b>Attachment: </b><a href=\"" << s_.scriptPath << "//"
          << encoded << baseQuery() << credentials() << "&-get:" << encoded << "\">"
          << htmlEscape(name) << " (" << length << " bytes)</a> (" << htmlEscape(type) << ")</p>";
    endLine();
}

// Preselects the first folder other than the current mailbox, since moving a message to where it
// is makes no sense. With INBOX open and the folders INBOX, Sent and Trash, Sent is chosen. If
// there is no other folder, none is marked.
void PageWriter::folderOptions(const std::vector<SharedString>& folders) {
    bool chosen = false;
    for (const SharedString& folder : folders) {
        const bool select = !chosen && !equalNoCase(folder, s_.mailbox);
        chosen = chosen || select;
        *out_ << "<option" << (select ? " selected" : "") << ">" << htmlEscape(folder)
              << "</option>";
    }
}

// One form for both directions: a message marked as deleted gets the undelete command and label,
// any other one the delete command. The number and the id field go together, the number in the
// target and the id in the body.
void PageWriter::deleteForm(int number, const std::string& idField, bool deleted) {
    *out_ << action(query() + postOrAuth() + (deleted ? "&-unrm" : "&-rm") +
                    "&-msg:" + std::to_string(number) + "&-br&-html")
          << hiddenFields() << idField << "<input type=submit value=\""
          << htmlEscape(label(deleted ? "STRING_UnDelete" : "STRING_Delete")) << "\"></form>";
}

// A move is sent as "&-rm" together with the target folder in vandra_move. The target is built on
// folderQuery(true), which names the mailbox the message is in but not the mode, so "&-imap" is
// added here.
void PageWriter::moveForm(int number, const std::string& idField,
                          const std::vector<SharedString>& folders) {
    *out_ << action(folderQuery(true) + listState(true) + (s_.auth ? "&-auth" : "") +
                    "&-post&-imap&-msg:" + std::to_string(number) + "&-br&-rm&-html")
          << hiddenFields() << idField << "<input type=submit value=\""
          << htmlEscape(label("STRING_Moveto")) << "\"> <select name=vandra_move aria-label=\""
          << "Folder to move to\">";
    folderOptions(folders);
    *out_ << "</select></form>";
}

// Ends a message: closes the body opened by rowBodyStart(), writes the forms that fit the view,
// then closes the article from rowStart(). In the list that is a view form; for a single message
// it is the reply form, the forward form, or buttons for both with delete and move.
void PageWriter::buttons(int number, std::uint32_t uid, std::string_view uniqueId, bool deleted,
                         const SharedString& replyAddress,
                         const std::vector<SharedString>& folders) {
    const std::string n = std::to_string(number);
    const std::string idField = uidField(uid, uniqueId);
    *out_ << "</div><div class=buttons>";
    if (s_.browse) {
        *out_ << action(query() + postOrAuth() + "&-msg:" + n + "&-html&-extract") << hiddenFields()
              << idField << "<input type=submit value=\"" << htmlEscape(label("STRING_View"))
              << "\"></form>";
        endLine();
    } else if (s_.reply) {
        replyForm(replyAddress, false);
    } else if (s_.forward) {
        replyForm(replyAddress, true);
    } else {
        const std::string base = query() + postOrAuth() + "&-msg:" + n;
        *out_ << action(base + "&-reply&-html&-extract") << hiddenFields() << idField
              << "<input type=submit value=\"" << htmlEscape(label("STRING_Reply"))
              << "\"></form>";
        *out_ << action(base + "&-forward&-html&-extract") << hiddenFields() << idField
              << "<input type=submit value=\"" << htmlEscape(label("STRING_Forward"))
              << "\"></form>";
        deleteForm(number, idField, deleted);
        if (s_.imapMode) moveForm(number, idField, folders);
        endLine();
    }
    // Adds delete and move for the list view. The single-message view has written its own in the
    // last branch above, so the test for browse keeps them from appearing twice.
    if (s_.browse && !s_.reply) {
        deleteForm(number, idField, deleted);
        // In the list, moving is offered from INBOX only; the single-message view offers it from
        // any IMAP folder.
        if (s_.imapMode && equalNoCase(s_.mailbox, "INBOX")) moveForm(number, idField, folders);
    }
    *out_ << "</div></article>";
    endLine();
    out_->flush();
}

// Writes the compose form for a reply or a forward. The new mail's sender is the settings' to
// value, the address the message was sent to, and the recipient is the reply address. For an old
// browser both the "&-upload" part and the file input are left out, so the two tests on old must
// stay in step.
void PageWriter::replyForm(const SharedString& replyAddress, bool forward) {
    const bool old = isOldBrowser(std::getenv("HTTP_USER_AGENT"));
    *out_ << "<form method=post enctype=\"multipart/form-data\" class=compose action='"
          << s_.scriptPath << query() << (s_.auth ? "&-auth" : "") << "&-from:" << linkEncode(s_.to)
          << (old ? "" : "&-upload") << (forward ? "&-forward" : "&-reply") << "&-post&-rm'>"
          << hiddenFields();

    const SharedString& subject = s_.subject;
    std::string shownSubject;
    std::string quoteLine;
    if (forward) {
        shownSubject = "Fwd: " + subject.str();
    } else {
        if (!subject.empty()) {
            // Without a subject there is neither a quote line nor a "RE: ", so the form starts
            // blank.
            quoteLine = replyAddress.str() + " " + label("STRING_Wrote").str() + ": \n";
        }
        shownSubject = subject.str();
        // Compares three characters without regard to case, so "Re: Hello" stays as it is and
        // "Hello" becomes "RE: Hello".
        if (!subject.empty() && strncasecmp(subject.text(), "RE:", 3) != 0) {
            shownSubject = "RE: " + shownSubject;
        }
    }
    // The name doubles as the element's id, which ties the label to its input; it must therefore
    // be unique on the page. The value is escaped here, so callers pass plain text.
    const auto row = [&](const char* key, const char* name, const std::string& value) {
        *out_ << "<tr><th scope=row><label for=" << name << ">" << label(key)
              << ":</label></th><td><input type=text size=50 id=" << name << " name=" << name
              << " value=\"" << htmlEscape(value) << "\"></td></tr>";
    };
    *out_ << "<table class=fields>";
    row("STRING_Subject", "vandra_subject", shownSubject);
    row("STRING_From", "vandra_from", s_.to.str());
    // A forward goes to someone new, so its recipient starts empty.
    row("STRING_To", "vandra_to", forward ? std::string() : replyAddress.str());
    row("STRING_Cc", "vandra_cc", "");
    row("STRING_Bcc", "vandra_bcc", "");
    // Each control inside its label: the text fields keep the form's own words.
    *out_ << "</table><label class=text><span class=hidden>Message text</span>";
    const std::string_view quoted = s_.quotedBody.view();
    if (forward) {
        *out_ << "<textarea nowrap name=vandra_data cols=72 rows=10>" << htmlEscape(quoted);
    } else {
        const std::string body = quoteForReply(quoted);
        *out_ << "<textarea " << (subject.empty() ? "wrap" : "nowrap")
              << " name=vandra_data cols=72 rows=10>" << htmlEscape(quoteLine) << body
              << (body.empty() ? "" : "\n");
    }
    *out_ << "</textarea></label>";
    if (forward && !forwarded_.empty())
        *out_ << "<p>" << ForwardedFiles::formRows(forwarded_) << "</p>";
    if (!old) {
        *out_ << "<p><label>Attachment <input type=file name=filename></label></p><p><label>"
                 "<input type=checkbox name=vandra_inline> "
              << label("STRING_Inlineattachment") << "</label></p>";
    }
    *out_ << "<p><input type=submit value=\"" << htmlEscape(label("STRING_Send")) << "\">";
    endLine();
    // Posting to a newsgroup is offered where no recipient is given beforehand: for a forward, or
    // when there is no reply address.
    if (forward || replyAddress.empty()) {
        *out_ << " <label><input type=checkbox name=vandra_news> " << label("STRING_Newsgroup")
              << "</label>";
        endLine();
    }
    *out_ << "</p></form>";
    endLine();
}

void PageWriter::deletionLine(const SharedString& text, std::string_view separator,
                              std::uint32_t number) {
    *out_ << "<p>" << text << separator << number;
    endLine();
    *out_ << "</p>";
}

// Escapes the text, so it may hold anything, and flushes so that the message is out even if
// nothing more is written. It closes no element of the page around it.
void PageWriter::failure(std::string_view text) {
    *out_ << "<p class=failure><b>" << htmlEscape(text) << "</b></p>";
    endLine();
    out_->flush();
}

// Starts a page whose remainder is plain text. It ends in a plaintext element, which HTML gives no
// way to close: whatever is written afterwards is shown as it stands, tags included. footer()
// therefore does not fit behind it.
void PageWriter::resultHead(std::string_view timeText) {
    const SharedString& shownHost = s_.imapMode ? s_.imapHost : s_.pop3Host;
    documentHead(title());
    *out_ << "<body" << s_.background << s_.textColour << s_.bgColour << ">" << s_.font;
    endLine();
    *out_ << (s_.header.empty() ? "<h1>" + title() + "</h1>" : s_.header.str())
          << "<header class=bar><p>" << htmlEscape(shownHost) << "</p><p class=time>"
          << htmlEscape(timeText) << "</p></header>";
    endLine();
    *out_ << "<main><nav class=back><a href=\"" << htmlEscape(listTarget())
          << "\">Back to the mailbox</a></nav>";
    endLine();
    *out_ << "<pre class=result><plaintext>" << std::flush;
}

void PageWriter::notice(std::string_view text) {
    *out_ << "<p class=notice><b>" << htmlEscape(text) << "</b></p>";
    endLine();
}

// A page complete in itself, from document head to closing tags, to be written without head() or
// footer(). An empty why leaves out the failure line. User name and password are form fields, so
// they travel in the body of the post and not in its address.
void PageWriter::loginPage(std::string_view why) {
    documentHead(title());
    *out_ << "<body class=login><main><h1>" << title() << "</h1>";
    endLine();
    if (!why.empty()) {
        *out_ << "<p class=failure><b>" << htmlEscape(why) << "</b></p>";
        endLine();
    }
    *out_ << "<form method=post action=\"" << s_.scriptPath << "?-cgi:-config"
          << (s_.imapMode ? "&-imap" : "") << "&-html&-br&-post\">"
          << "<p><label for=vandra_user>User name</label> <input type=text id=vandra_user "
             "name=vandra_user autocomplete=username></p>"
          << "<p><label for=vandra_pass>Password</label> <input type=password id=vandra_pass "
             "name=vandra_pass autocomplete=current-password></p>";
    // The folder can be chosen for IMAP only, and INBOX is filled in when no mailbox is set.
    if (s_.imapMode) {
        *out_ << "<p><label for=vandra_mbox>Folder</label> <input type=text id=vandra_mbox "
                 "name=vandra_mbox value=\""
              << htmlEscape(s_.mailbox.empty() ? SharedString("INBOX") : s_.mailbox) << "\"></p>";
    }
    *out_ << "<p><input type=submit id=login value=\"Log in\"></p></form></main></body></html>";
    endLine();
    out_->flush();
}

// Closes the main element from head() and then the document, so it has to be the last call for a
// page. The trailer is written as it stands, so that it can hold markup.
void PageWriter::footer() {
    // A long message is left at its end too.
    if (!s_.browse) {
        *out_ << "<nav class=back><a href=\"" << listTarget() << "\">Back to the list</a></nav>";
    }
    *out_ << "</main><footer><p>Brought to you by <i>VANDRA</i> power &middot; Version: "
          << VANDRA_VERSION << "</p>";
    endLine();
    if (!s_.trailer.empty()) *out_ << s_.trailer;
    *out_ << "</footer></body></html>";
    endLine();
    out_->flush();
}

}  // namespace vandra
