#include "webmail/PageWriter.h"

#include <strings.h>

#include <cstdlib>

#include "webmail/FormToken.h"
#include "webmail/HtmlCleaner.h"
#include "webmail/HtmlText.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailSession.h"

namespace vandra {

namespace {

constexpr const char* kDefaultTitle = "VANDRA Web Mail";

bool equalNoCase(const SharedString& a, const SharedString& b) {
    return a.length() == b.length() && strncasecmp(a.text(), b.text(), a.length()) == 0;
}

}  // namespace

PageWriter::PageWriter(const Settings& settings, std::ostream& out) : s_(settings), out_(out) {}

void PageWriter::endLine() {
    out_ << "\n" << std::flush;
}

std::string PageWriter::domain() const {
    return htmlEscape(s_.domain.empty() ? s_.smtpHost : s_.domain);
}

std::string PageWriter::query() const {
    // The servers come from the site file alone: a link names none.
    std::string q = "?-cgi:-config";
    if (s_.imapMode) {
        q += "&-imap";
        if (!s_.mailbox.empty()) q += "&-mbox:" + linkEncode(s_.mailbox);
    }
    return q;
}

std::string PageWriter::credentials() const {
    // The password never stands in a link: the login cookie or the
    // browser's Basic credentials go with every request.
    return s_.auth ? "&-auth" : "";
}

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

std::string PageWriter::uidField(std::uint32_t uid, std::string_view uniqueId) const {
    if (s_.imapMode) {
        if (uid == 0) return {};
        return "<input type=hidden name=vandra_uid value=\"" + std::to_string(uid) + "\">";
    }
    // A POP3 id may hold any printable character.
    if (uniqueId.empty()) return {};
    return "<input type=hidden name=vandra_uidl value=\"" + htmlEscape(uniqueId) + "\">";
}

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

std::string PageWriter::action(std::string_view rest) const {
    return "<form method=post action=\"" + s_.scriptPath.str() + std::string(rest) + "\">";
}

void PageWriter::head(std::string_view timeText) {
    out_ << "<html><head>";
    if (s_.browse) {
        out_ << "<meta http-equiv=\"pragma\" content=\"no-cache\">";
    }
    out_ << "<title>" << (s_.title.empty() ? SharedString(kDefaultTitle) : s_.title)
         << "</title></head>";
    out_ << "<body" << s_.background
         << (s_.textColour.empty() ? SharedString(" text=\"#000000\"") : s_.textColour)
         << (s_.bgColour.empty() ? SharedString(" bgcolor=\"#ffffff\"") : s_.bgColour)
         << "><basefont size=2>" << s_.font;
    endLine();
    if (!s_.header.empty()) {
        out_ << s_.header;
        endLine();
    }

    const std::string h = hiddenFields();
    out_ << "<table cols=4 width=100% border=0><tr>"
         << "<th align=left halign=left>" << htmlEscape(s_.user) << "@" << domain() << "</th>";
    out_ << action(query() + postOrAuth() + "&-purge&-br&-html")
         << "<th align=center halign=center valign=bottom>" << h;
    if (s_.auth) out_ << "<input type=submit value=\"" << label("STRING_Purge") << "\">";
    out_ << "</th></form>";
    std::string imapPart;
    if (s_.imapMode) {
        imapPart = "&-imap";
        if (!s_.mailbox.empty()) imapPart += "&-mbox:" + linkEncode(s_.mailbox);
    }
    out_ << action("?-cgi:-config&-to:" + linkEncode(s_.user) + "@" +
                   linkEncode(s_.domain.empty() ? s_.smtpHost : s_.domain) + imapPart +
                   postOrAuth() + "&-msg:0&-reply&-html")
         << "<th align=center halign=center valign=bottom>" << h << "<input type=submit value=\""
         << label("STRING_Compose") << "\"></th></form>";
    if (!s_.auth) {
        // Password mode: the login cookie ends here.
        out_ << action(query() + "&-logout&-html")
             << "<th align=center halign=center valign=bottom><input type=submit value=\""
             << label("STRING_Logout") << "\"></th></form>";
    }
    out_ << "<th align=right halign=right>" << timeText.substr(0, 24) << "</th></tr></table>";
    endLine();
    out_ << "<hr size=1 width=100%>";
    endLine();
}

void PageWriter::folderBarStart(const std::vector<SharedString>& folders) {
    out_ << "<center>";
    if (!s_.imapMode) return;
    out_ << "<table border=0 cols=3 width=100%><tr valign=middle>"
         << action(folderQuery(false) + (s_.auth ? "&-auth" : "") + "&-post&-imap&-br&-html")
         << "<td align=left>" << s_.font << hiddenFields() << "<select name=vandra_mbox>";
    for (const SharedString& folder : folders) {
        out_ << "<option" << (equalNoCase(folder, s_.mailbox) ? " selected" : "") << ">"
             << htmlEscape(folder);
    }
    out_ << "</select><input type=submit value=\"" << label("STRING_Folder")
         << "\"></td></form><td align=center>" << s_.font << "&nbsp;";
}

void PageWriter::summary(int count, long long size) {
    out_ << "<b><nowrap>" << label("STRING_Thereare") << " " << count << " "
         << label("STRING_Messageswaiting") << " (" << size << " bytes)";
    endLine();
    out_ << "</nowrap></b>";
}

void PageWriter::folderBarEnd() {
    if (s_.imapMode) {
        out_ << "</td>"
             << action(folderQuery(false) + (s_.auth ? "&-auth" : "") + "&-post&-imap&-br&-html")
             << "<td align=right>" << s_.font << hiddenFields() << "<input type=submit value=\""
             << label("STRING_Create") << "\"> <input type=text name=vandra_create size=15>"
             << "</td></form></tr></table>";
    }
    out_ << "</center></br>";
}

void PageWriter::listStart() {
    out_ << "<table border=0 width=100%>";
}

void PageWriter::listEnd() {
    out_ << "</table>";
}

void PageWriter::rowStart(int processed) {
    out_ << "<tr valign=top><td>" << s_.font;
    if (s_.browse) out_ << processed << ".&nbsp;";
    out_ << "</td><td>" << s_.font;
}

void PageWriter::headerBlock(bool deleted, const SharedString& replyAddress,
                             const SharedString& date, long long size) {
    const auto line = [&](const char* key, const SharedString& value) {
        out_ << "<b>" << label(key) << ": </b>" << htmlEscape(value) << "<br>";
        endLine();
    };
    out_ << "<b>" << label("STRING_Subject") << ": </b><font size=+1><i>"
         << (deleted ? "<strike>" : "") << htmlEscape(s_.subject) << (deleted ? "</strike>" : "")
         << "</font></i><br>";
    endLine();
    out_ << "<b>" << label("STRING_Date") << ": </b><!font size=+1>" << htmlEscape(date)
         << "</font><br>";
    endLine();
    if (!s_.dispositionTo.empty()) line("STRING_ReceiptTo", s_.dispositionTo);
    if (!s_.importanceText.empty()) line("STRING_Importance", s_.importanceText);
    if (!s_.sensitivity.empty()) line("STRING_Sensitivity", s_.sensitivity);
    if (!s_.organization.empty()) line("STRING_Organization", s_.organization);
    out_ << "<b>" << label("STRING_From") << ": </b><a href=\"mailto:" << mailtoEncode(replyAddress)
         << "\">" << htmlEscape(s_.from) << "</a><br>";
    endLine();
    line("STRING_To", s_.to);
    if (!s_.cc.empty()) line("STRING_Cc", s_.cc);
    if (s_.showSize) {
        out_ << "<b>" << label("STRING_Size") << ": </b>" << size << " bytes<br>";
        endLine();
    }
    out_ << "<br>";
}

void PageWriter::rowBodyStart() {
    out_ << "</td></tr><tr valign=top><td colspan=2>" << s_.font;
}

void PageWriter::bodyText(std::string_view text, bool html, bool partFollows) {
    if (html) {
        out_ << cleanHtmlBody(text);
    } else {
        out_ << "<pre>" << htmlEscape(text);
        endLine();
        out_ << "</pre>";
    }
    out_ << (partFollows ? "<br>" : "<p>");
}

void PageWriter::bodyContent(const ContentBuffer& text, bool html, bool partFollows) {
    if (html && text.size() <= kHtmlCleanLimit) {
        bodyText(std::string_view(text.str()), true, partFollows);
        return;
    }
    if (html) {
        out_ << "<p><i>This HTML text (" << text.size()
             << " bytes) is too large to be shown as a page; its source follows as text.</i>";
        endLine();
    }
    out_ << "<pre>";
    text.forEachPiece([this](std::string_view piece) {
        out_ << htmlEscape(piece);
        return true;
    });
    endLine();
    out_ << "</pre>" << (partFollows ? "<br>" : "<p>");
}

void PageWriter::attachmentLine(const SharedString& name, std::size_t length,
                                const SharedString& type) {
    const std::string encoded = linkEncode(name);
    out_ << "<br><b><font color=teal>Attachment: </font></b><a href=\"" << s_.scriptPath << "//"
         << encoded << query() << credentials() << "&-get:" << encoded << "\">" << htmlEscape(name)
         << " (" << length << " bytes)</a> (" << htmlEscape(type) << ")";
    endLine();
}

void PageWriter::folderOptions(const std::vector<SharedString>& folders) {
    bool chosen = false;
    for (const SharedString& folder : folders) {
        const bool select = !chosen && !equalNoCase(folder, s_.mailbox);
        chosen = chosen || select;
        out_ << "<option" << (select ? " selected" : "") << ">" << htmlEscape(folder);
    }
}

void PageWriter::deleteForm(int number, const std::string& idField, bool deleted) {
    out_ << action(query() + postOrAuth() + (deleted ? "&-unrm" : "&-rm") +
                   "&-msg:" + std::to_string(number) + "&-br&-html")
         << hiddenFields() << idField << "<input type=submit value=\""
         << label(deleted ? "STRING_UnDelete" : "STRING_Delete") << "\"></form>";
}

void PageWriter::moveForm(int number, const std::string& idField,
                          const std::vector<SharedString>& folders, bool nowrap) {
    out_ << action(folderQuery(true) + (s_.auth ? "&-auth" : "") +
                   "&-post&-imap&-msg:" + std::to_string(number) + "&-br&-rm&-html")
         << hiddenFields() << idField << (nowrap ? "<nowrap>" : "") << "<input type=submit value=\""
         << label("STRING_Moveto") << "\">" << (nowrap ? "&nbsp;" : " ")
         << "<select name=vandra_move>";
    folderOptions(folders);
    out_ << "</select>" << (nowrap ? "</nowrap>" : "") << "</form>";
}

void PageWriter::buttons(int number, std::uint32_t uid, std::string_view uniqueId, bool deleted,
                         const SharedString& replyAddress,
                         const std::vector<SharedString>& folders) {
    const std::string n = std::to_string(number);
    const std::string idField = uidField(uid, uniqueId);
    out_ << "<br clear=all><table border=0><tr><td>" << s_.font;
    if (s_.browse) {
        out_ << action(query() + postOrAuth() + "&-msg:" + n + "&-html&-extract") << hiddenFields()
             << idField << "<input type=submit value=\"" << label("STRING_View")
             << "\"></form></td><td>" << s_.font;
        endLine();
    } else if (s_.reply) {
        replyForm(replyAddress, false);
    } else if (s_.forward) {
        replyForm(replyAddress, true);
    } else {
        const std::string base = query() + postOrAuth() + "&-msg:" + n;
        out_ << "<table border=0><tr><td>" << s_.font;
        out_ << action(base + "&-reply&-html&-extract") << hiddenFields() << idField
             << "<input type=submit value=\"" << label("STRING_Reply") << "\"></form></td><td>"
             << s_.font;
        out_ << action(base + "&-forward&-html&-extract") << hiddenFields() << idField
             << "<input type=submit value=\"" << label("STRING_Forward") << "\"></form></td><td>"
             << s_.font;
        deleteForm(number, idField, deleted);
        out_ << "</td></tr></table>";
        if (s_.imapMode) moveForm(number, idField, folders, true);
        out_ << "</td><td>" << s_.font;
        endLine();
    }
    if (s_.browse && !s_.reply) {
        deleteForm(number, idField, deleted);
        if (s_.imapMode && equalNoCase(s_.mailbox, "INBOX")) {
            out_ << "</td><td>" << s_.font;
            moveForm(number, idField, folders, false);
        }
    }
    out_ << "</td></tr></table></p><br><br>";
    endLine();
    out_ << "</td></tr>" << std::flush;
}

void PageWriter::replyForm(const SharedString& replyAddress, bool forward) {
    const bool old = isOldBrowser(std::getenv("HTTP_USER_AGENT"));
    out_ << "<form method=post enctype=\"multipart/form-data\" action='" << s_.scriptPath << query()
         << (s_.auth ? "&-auth" : "") << "&-from:" << linkEncode(s_.to) << (old ? "" : "&-upload")
         << (forward ? "&-forward" : "&-reply") << "&-post&-rm'>" << hiddenFields();

    const SharedString& subject = s_.subject;
    std::string shownSubject;
    std::string quoteLine;
    if (forward) {
        shownSubject = "Fwd: " + subject.str();
    } else {
        if (!subject.empty()) {
            quoteLine = replyAddress.str() + " " + label("STRING_Wrote").str() + ": \n";
        }
        shownSubject = subject.str();
        if (!subject.empty() && strncasecmp(subject.text(), "RE:", 3) != 0) {
            shownSubject = "RE: " + shownSubject;
        }
    }
    const auto row = [&](const char* key, const std::string& input) {
        out_ << "<tr><td>" << s_.font << "<b>" << label(key) << ":</b></td><td>" << s_.font << input
             << "</td></tr>";
    };
    const auto textInput = [](const char* name, const std::string& value) {
        return std::string("<input type=text size=50 name=") + name + " value=\"" +
               htmlEscape(value) + "\">";
    };
    out_ << "<table border=0>";
    row("STRING_Subject", textInput("vandra_subject", shownSubject));
    row("STRING_From", textInput("vandra_from", s_.to.str()));
    row("STRING_To", textInput("vandra_to", forward ? std::string() : replyAddress.str()));
    row("STRING_Cc", textInput("vandra_cc", ""));
    row("STRING_Bcc", textInput("vandra_bcc", ""));
    out_ << "</table>";

    const std::string_view quoted = s_.quotedBody.view();
    if (forward) {
        out_ << "<textarea nowrap name=vandra_data cols=72 rows=10>" << htmlEscape(quoted);
    } else {
        const std::string body = quoteForReply(quoted);
        out_ << "<textarea " << (subject.empty() ? "wrap" : "nowrap")
             << " name=vandra_data cols=72 rows=10>" << htmlEscape(quoteLine) << body
             << (body.empty() ? "" : "\n");
    }
    out_ << "</textarea><p>";
    if (forward) out_ << ForwardedFiles::formRows(forwarded_);
    if (!old) {
        out_ << "<input type=file name=filename><br><input type=checkbox name=vandra_inline> "
             << label("STRING_Inlineattachment") << "<p>";
    }
    out_ << "<input type=submit value=\"" << label("STRING_Send") << "\">";
    endLine();
    if (forward || replyAddress.empty()) {
        out_ << "<input type=checkbox name=vandra_news> " << label("STRING_Newsgroup");
        endLine();
    }
    out_ << "</form></td><td>" << s_.font;
    endLine();
}

void PageWriter::deletionLine(const SharedString& text, std::string_view separator,
                              std::uint32_t number) {
    out_ << text << separator << number;
    endLine();
    out_ << "<br>";
}

void PageWriter::failure(std::string_view text) {
    out_ << "<p><b>" << htmlEscape(text) << "</b></p>";
    endLine();
    out_.flush();
}

void PageWriter::resultHead(std::string_view timeText) {
    const SharedString& shownHost = s_.imapMode ? s_.imapHost : s_.pop3Host;
    out_ << "<html><head>"
         << "<meta http-equiv=\"Pragma\" content=\"no-cache\"><title>"
         << (s_.title.empty() ? SharedString(kDefaultTitle) : s_.title) << "</title>"
         << "</head><body" << s_.background
         << (s_.textColour.empty() ? SharedString(" text=\"#000000\"") : s_.textColour)
         << (s_.bgColour.empty() ? SharedString(" bgcolor=\"#ffffff\"") : s_.bgColour) << ">"
         << s_.font;
    endLine();
    out_ << (s_.header.empty() ? SharedString("<h2><center>VANDRA Web Mail</center></h2>")
                               : s_.header)
         << "<table cols=2 width=100% border=0><tr>";
    endLine();
    out_ << "<td align=left halign=left>" << s_.font << htmlEscape(shownHost) << "</td>";
    endLine();
    out_ << "<td align=right halign=right>" << s_.font << timeText << "</td>";
    endLine();
    out_ << "</tr></table><hr size=1 width=100%><p><a href=\"" << htmlEscape(listTarget())
         << "\">Back to the mailbox</a><p>";
    endLine();
    out_ << "<!font face=\"Verdana,Arial,Helvetica,sans-serif\" size=2>"
         << "<pre><font color=green><plaintext>" << std::flush;
}

void PageWriter::notice(std::string_view text) {
    out_ << "<p><b>" << htmlEscape(text) << "</b></p>";
    endLine();
}

void PageWriter::loginPage(std::string_view why) {
    out_ << "<html><head><title>" << (s_.title.empty() ? SharedString(kDefaultTitle) : s_.title)
         << "</title></head><body>";
    endLine();
    if (!why.empty()) {
        out_ << "<p><b>" << htmlEscape(why) << "</b></p>";
        endLine();
    }
    out_ << "<form method=post action=\"" << s_.scriptPath << "?-cgi:-config"
         << (s_.imapMode ? "&-imap" : "") << "&-html&-br&-post\">"
         << "<p>User name <input type=text id=vandra_user name=vandra_user"
            " autocomplete=username></p>"
         << "<p>Password <input type=password id=vandra_pass name=vandra_pass"
            " autocomplete=current-password></p>";
    if (s_.imapMode) {
        out_ << "<p>Folder <input type=text id=vandra_mbox name=vandra_mbox value=\""
             << htmlEscape(s_.mailbox.empty() ? SharedString("INBOX") : s_.mailbox) << "\"></p>";
    }
    out_ << "<p><input type=submit id=login value=\"Log in\"></p></form></body></html>";
    endLine();
    out_.flush();
}

void PageWriter::footer() {
    out_ << "<p>";
    endLine();
    out_ << "<hr size=1 width=100%>";
    endLine();
    out_ << "<table cols=2 width=100%><tr><th align=left halign=left>Brought to you by "
            "<i>VANDRA</i> power</th><th align=right halign=right>Version: Jun  2 2000</th>"
            "</tr></table>";
    endLine();
    out_ << "<br>" << s_.trailer << "<br></body></html>";
    endLine();
    out_.flush();
}

}  // namespace vandra
