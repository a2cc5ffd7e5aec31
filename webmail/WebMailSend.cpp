#include "webmail/WebMailSend.h"

#include <ctime>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>

#include "net/ErrorWords.h"
#include "receive/AttachmentFiles.h"
#include "send/Report.h"
#include "send/SendDriver.h"
#include "webmail/BasicAuth.h"
#include "webmail/ForwardedFiles.h"
#include "webmail/HtmlText.h"
#include "webmail/PageWriter.h"
#include "webmail/WebAttachmentDirectory.h"
#include "webmail/WebMailAccess.h"
#include "webmail/WebMailSession.h"

namespace vandra {

namespace {

// The page gets the text escaped unless it follows the result head, whose
// <plaintext> makes the rest of the page text.
int refuse(std::ostream& out, std::ostream& err, const std::string& text, bool plain) {
    err << text << std::endl;
    out << (plain ? text : htmlEscape(text)) << "\n" << std::flush;
    return 1;
}

// 1 when the SMTP server offers AUTH, 0 when not, negative when it cannot be
// reached.
int smtpOffersLogin(const Settings& s, Clients& clients) {
    SmtpSender& smtp = clients.smtpSender;
    smtp.useSsl = s.useSsl;
    smtp.useTls = s.useTls;
    const Result opened = smtp.open(s.smtpHost, s.smtpPort);
    const int offers = smtp.authAdvertised;
    smtp.closeSession();
    return opened.failed() ? opened.status() : offers;
}

bool readingServerAccepts(const Settings& s, Clients& clients, std::string& why) {
    MailboxReader& reader =
        s.imapMode ? static_cast<MailboxReader&>(clients.imapReader) : clients.pop3Reader;
    const SharedString& host = s.imapMode ? s.imapHost : s.pop3Host;
    const SharedString& port = s.imapMode ? s.imapPort : s.pop3Port;
    reader.useSsl = s.useSsl;
    reader.useTls = s.useTls;
    const int opened = reader.open(host, port).status();
    int result = opened;
    if (opened > 0) result = reader.login(s.user, s.password).status();
    const std::string reply = printableLine(std::string_view(reader.replyLine.data()));
    if (opened > 0) {
        static_cast<void>(reader.closeSession());
    } else {
        reader.close();
    }
    if (result >= 1) return true;
    why = "Could not log in as '" + printableLine(s.user.view()) + "' to: " + host.str() + ":" +
          port.str() + (reply.empty() ? "" : "\n" + reply);
    return false;
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::string text = std::ctime(&now);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

int runWebMailSend(const Settings& settings, Clients& clients, std::ostream& out,
                   std::ostream& err) {
    WebMailSession& session = WebMailSession::current();
    // A refused Basic authentication has written its whole response.
    if (session.refused) return 1;
    // The request's settings, with the credentials of its Basic login.
    Settings s = settings;
    if (s.auth && !s.upload && !checkBasicAuth(s, out)) return 1;
    PageWriter page(s, out);
    const bool sending = s.upload || s.importBatch || !s.from.empty();
    if (!s.auth && s.user.empty() && (!sending || session.cookie != WebMailSession::Cookie::none)) {
        if (s.get && !s.messageFile.empty()) {
            // A download answers with its status alone.
            out << "Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"" << kRealm
                << "\"\r\n\r\n"
                << std::flush;
            return 1;
        }
        // No mailbox to show or send for: the login form.
        out << "\r\n";
        page.loginPage(session.cookie == WebMailSession::Cookie::refused
                           ? "Your login has ended or is not valid: log in again"
                           : "");
        return 1;
    }
    const bool plain = s.reply || s.forward;
    const auto startPage = [&] {
        out << "\r\n";
        // The links carry the values in the web mail's own encoding.
        if (plain) page.resultHead(localTimeText());
        out << std::flush;
    };

    if (session.uploadIncomplete) {
        startPage();
        return refuse(out, err, "Could not send: the uploaded file did not arrive whole", plain);
    }
    if (s.user.empty() || s.password.empty()) {
        startPage();
        return refuse(out, err, "Could not send: log in to the mailbox first", plain);
    }
    bool smtpLogin = false;
    if (clients.currentSender == &clients.smtpSender) {
        const int offers = smtpOffersLogin(s, clients);
        if (offers < 0) {
            startPage();
            return refuse(out, err,
                          "Could not connect to server: " + s.smtpHost.str() + ":" +
                              s.smtpPort.str() + ", error= " + ErrorWords::withWords(offers),
                          plain);
        }
        smtpLogin = offers > 0;
    }
    // Before any login: a forged post tries no password.
    if (!WebMailAccess::formAccepted(s, session)) {
        startPage();
        return refuse(out, err,
                      "Could not send: a mail is sent only by a post of this web mail's own form",
                      plain);
    }
    std::string why;
    if (!smtpLogin && !readingServerAccepts(s, clients, why)) {
        startPage();
        return refuse(out, err, why, plain);
    }
    if (s.messageText.empty() && s.messageFile.empty() && !s.noMessage) {
        startPage();
        return refuse(out, err, "No message body (either file or post)", plain);
    }
    // A forward's attachments: only files saved for the user now logged in.
    if (s.upload && !ForwardedFiles::attach(session.fields,
                                            webAttachmentDirectory(session.cgiDirectory, s.user),
                                            *clients.currentSender, why)) {
        startPage();
        return refuse(out, err, why, plain);
    }

    // The send driver must neither end the header again nor read standard
    // input. Without SMTP AUTH the reading server has accepted the
    // credentials, and the SMTP server is not asked for a login it does not
    // offer. The site's page header is no part of a mail. The send gets
    // settings of its own, the request's with these changes.
    Settings send = s;
    send.cgi = false;
    // "-imap" in the form's address names the folder being read; the reply
    // goes out by SMTP, not as an append to the reading server.
    send.imapMode = false;
    send.reply = send.forward = false;
    send.header = SharedString();
    if (!smtpLogin) send.user = send.password = SharedString();
    // The driver's report waits: a sent mail answers with 303 to the list, a
    // failure shows it.
    std::ostringstream report;
    std::streambuf* const console = std::cout.rdbuf(report.rdbuf());
    const int result = runSend(send, clients);
    std::cout.flush();
    std::cout.rdbuf(console);
    if (result == 0 && !s.verbose) {
        out << "Status: 303 See Other\r\nLocation: " << page.listTarget() << "\r\n\r\n"
            << std::flush;
        return 0;
    }
    startPage();
    const std::string text = report.str();
    out << (plain ? text : htmlEscape(text)) << std::flush;
    return result;
}

}  // namespace vandra
