#include "send/SendDriver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "base/Terminal.h"
#include "base/Text.h"
#include "net/ErrorWords.h"
#include "proto/SmtpSender.h"
#include "send/ExchangerLookup.h"
#include "send/MailAddress.h"
#include "send/MessageBatch.h"
#include "send/QueuedSend.h"
#include "send/Report.h"

namespace vandra {

namespace {

// Returns the exit code of a failure, so that a check can end the cycle in one statement.
int fail(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

// The server of the mode; smtpHost is the mail server in use (in MX mode the
// exchanger found).
const SharedString& modeHost(const Settings& s, const SharedString& smtpHost) {
    return s.newsMode ? s.nntpHost : s.imapMode ? s.imapHost : smtpHost;
}

const SharedString& modeService(const Settings& s) {
    return s.newsMode ? s.nntpPort : s.imapMode ? s.imapPort : s.smtpPort;
}

bool fileExists(const SharedString& path) {
    struct stat info {};
    return ::stat(path.text(), &info) == 0;
}

// The first value that would go into a command line with CR, LF or NUL in it,
// or nullptr. Address lists are judged item by item, as the SMTP sender splits
// them (a line break right after a comma only separates).
const char* unsafeValue(const Settings& s, bool smtp) {
    // The ETRN domain is checked for every sender, the addresses only for SMTP. A line break
    // inside a value would end the command line early and start another.
    if (!Text::isLineSafe(s.etrnDomain.view())) return "the ETRN domain";
    if (!smtp) return nullptr;
    if (!Text::isLineSafe(s.from.view())) return "the from address";
    const std::pair<const SharedString*, const char*> lists[] = {
        {&s.to, "a to address"}, {&s.cc, "a cc address"}, {&s.bcc, "a bcc address"}};
    for (const auto& [list, name] : lists) {
        for (const SharedString& item : SmtpSender::splitRecipients(*list)) {
            if (!Text::isLineSafe(item.view())) return name;
        }
    }
    return nullptr;
}

}  // namespace

// getline takes off the LF and the next step a CR, so both kinds of line end come out as CR LF. A
// last line without a line end gets one.
void appendTextLines(std::istream& in, std::string& text) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t at = 0;
        // The test stands at the end so that an empty line still writes its CR LF. A line of
        // exactly kStdinLineLimit characters stays one line; one character more makes a second
        // line holding just that character.
        do {
            const std::size_t piece = std::min<std::size_t>(line.size() - at, kStdinLineLimit);
            text.append(line, at, piece);
            text += "\r\n";
            at += piece;
        } while (at < line.size());
    }
}

namespace {

// End of input leaves std::cin in a failed state; clearing it lets a later cycle read again.
void readStandardInput(std::string& text) {
    appendTextLines(std::cin, text);
    std::cin.clear();
}

// Appends the whole file, any bytes, its length taken from the file system.
bool appendFile(const SharedString& path, std::string& text) {
    struct stat info {};
    // Only a regular file has a size that tells how much there is to read, so directories and
    // pipes are refused.
    if (::stat(path.text(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<long long>(info.st_size);
    // The sum is formed in long long, so it cannot overflow before it is compared; the joined text
    // stays below INT_MAX bytes.
    if (size + static_cast<long long>(text.size()) >= INT_MAX) return false;
    std::ifstream file(path.text(), std::ios::binary);
    if (!file) return false;
    const std::size_t start = text.size();
    text.resize(start + static_cast<std::size_t>(size));
    file.read(text.data() + start, static_cast<std::streamsize>(size));
    // If the file became shorter after stat, this cuts off the zero bytes that resize had put in
    // for the part not read.
    text.resize(start + static_cast<std::size_t>(file.gcount()));
    return !file.bad();
}

// Asks the DNS server (and the servers it refers to) for the exchanger that
// follows the preference cursor (mxPreference at first); false after its
// failure message.
bool lookUpExchanger(const Settings& s, ExchangerLookup& lookup, const SharedString& domain,
                     int& preference, SharedString& mxHost) {
    switch (lookup.find(domain, preference)) {
        case ExchangerLookup::Answer::found:
            mxHost = lookup.exchanger();
            if (!s.quiet) {
                std::cout << "[" << lookup.dnsServer() << "] MX/A server (" << preference << ") = '"
                          << printableLine(mxHost.view()) << "'" << std::endl;
            }
            return true;
        case ExchangerLookup::Answer::noServer:
            std::cerr << "Could not connect to Domain Name Server: " << lookup.dnsServer()
                      << ", error= " << ErrorWords::withWords(lookup.connectResult()) << std::endl;
            return false;
        case ExchangerLookup::Answer::noExchanger:
            break;
    }
    if (!lookup.problem().empty()) {
        std::cerr << "Could not get MX: " << printableLine(lookup.problem()) << std::endl;
        return false;
    }
    std::cerr << "Could not get MX: " << domain << ":"
              << ", error= " << ErrorWords::withWords(lookup.connectResult()) << std::endl;
    return false;
}

Result openWithRetries(MessageSender& sender, const Settings& s, const SharedString& host) {
    // A negative count would mean endless attempts: it gives one.
    int further = std::max(s.retries, 0);
    for (;;) {
        Result result = sender.open(host, modeService(s));
        if (result.succeeded() || further-- <= 0) return result;
    }
}

int sendCycle(const Settings& s, Clients& clients) {
    MessageSender& sender = *clients.currentSender;
    const bool smtp = &sender == &clients.smtpSender;

    if (s.from.empty() && s.etrnDomain.empty() && !s.importBatch && !s.headersInText)
        return fail("Missing from address");
    if (s.verify && !isValidAddress(s.from))
        return fail("Invalid email address: '" + s.from.str() + "'");
    if (s.to.empty() && s.etrnDomain.empty() && !s.importBatch && !s.headersInText)
        return fail("Missing to address");
    if (!s.messageFile.empty() && !fileExists(s.messageFile))
        return fail("Missing data file: " + s.messageFile.str());
    if (const char* what = unsafeValue(s, smtp))
        return fail(std::string("Could not send: ") + what +
                    " holds a line break or NUL character");
    if (!Text::isLineSafe(s.user.view()) || !Text::isLineSafe(s.password.view()))
        return fail(
            "Could not log in: the user name or password holds a line break or NUL character");

    if (s.etrnDomain.empty() && s.count < 1)
        return fail("Could not send: the count (\"-cnt:\") must be a number of 1 or more");
    // Without MIME the attachments could not be written at all, and "-rm"
    // would then delete files that were never sent.
    if (!sender.mime && (sender.attachments.count() > 0 || sender.relatedFiles.count() > 0))
        return fail("Could not send: attachments need MIME (\"-a:\" with \"-use_mime:0\")");

    // The text sent: the option's, or what standard input or the data file gives.
    SharedString messageText = s.messageText;
    if (s.messageFile.empty() && messageText.empty() && !s.noMessage) {
        if (s.cgi) return fail("No message body (either file or post)");
        // Only a person at a terminal needs telling; a pipe or a file just gives the text.
        if (Terminal::isTerminal(STDIN_FILENO)) std::cerr << "Enter message text..." << std::endl;
        std::string text;
        readStandardInput(text);
        messageText = SharedString(text);
    }
    if (!s.messageFile.empty()) {
        std::string text = messageText.str();
        if (!text.empty()) text += "\r\n\r\n";
        if (!appendFile(s.messageFile, text))
            return fail("Could not read data file: " + s.messageFile.str());
        messageText = SharedString(text);
    }

    // With a queue, a message that cannot go now is kept for a later "-flush".
    if (!s.queueDirectory.empty()) return sendThroughQueue(s, messageText, clients);

    // In MX mode: the exchanger, the mail server it makes, and where the
    // lookup goes on after a failed connection.
    SharedString mxHost = s.mxHost;
    SharedString smtpHost = s.smtpHost;
    int preference = s.mxPreference;
    ExchangerLookup lookup(s, 0);
    bool batchInMx = false;
    for (;;) {
        bool literal = false;
        if (s.mxMode) {
            const SharedString domain = domainPart(s.to);
            if (isAddressLiteral(domain.view())) {
                // "[192.0.2.1]" is the standard form; the brackets are no
                // part of the address to connect to.
                std::string_view address = domain.view();
                if (address.size() > 2 && address.front() == '[' && address.back() == ']')
                    address = address.substr(1, address.size() - 2);
                mxHost = SharedString(address);
                literal = true;
            }
            if (!s.importBatch && !s.headersInText && mxHost.empty() &&
                !lookUpExchanger(s, lookup, domain, preference, mxHost))
                return 1;
            if (!mxHost.empty()) smtpHost = mxHost;
            if (s.importBatch || s.headersInText) {
                // Every message of the batch finds its own exchanger.
                batchInMx = true;
                break;
            }
        }
        const Result result = openWithRetries(sender, s, modeHost(s, smtpHost));
        if (result.succeeded()) break;
        std::cerr << "Could not connect to server: " << modeHost(s, smtpHost) << ":"
                  << modeService(s) << ", error= " << ErrorWords::withWords(result.status())
                  << std::endl;
        // Why: the server's line, the lost connection, or why TLS could not
        // be had; and at which step.
        if (!sender.status.empty()) std::cerr << statusLine(sender) << std::endl;
        mxHost = SharedString();
        // An address literal has no other exchanger to try.
        if (!s.mxMode || literal) return 1;
    }

    if (!s.user.empty()) {
        const Result login = sender.login(s.user, s.password);
        // unoffered: nothing was sent (no mechanism to use); any other
        // failure: the server's answer, or its silence, at the step that failed.
        if (login.kind() == Result::Kind::unoffered) return fail(printableLine(sender.status));
        if (login.failed()) return fail("Could not log in: " + statusLine(sender));
        if (s.imapMode && !s.mailbox.empty()) clients.imapAppender.setFolder(s.mailbox);
    }
    if (s.verbose && !batchInMx) {
        std::cout << "Connected to '" << modeHost(s, smtpHost) << ":" << modeService(s) << "'"
                  << std::endl;
    }

    if (!s.etrnDomain.empty()) {
        // S: 250 queuing started / 458 unable to queue / 459 not allowed
        const std::string refused =
            "Could not request a queue run for " + printableLine(s.etrnDomain.view()) + ": ";
        if (!smtp) return fail(refused + "only an SMTP server runs a queue");
        if (!clients.smtpSender.etrnAdvertised)
            return fail(refused + "the server does not offer ETRN");
        if (clients.smtpSender.requestQueueRun(s.etrnDomain).failed())
            return fail(refused + statusLine(sender));
    } else if (s.importBatch || s.headersInText) {
        if (!sendBatch(s, sender, s.headersInText != 0, messageText, s.count, s.to, s.cc, s.bcc)
                 .succeeded())
            return 1;
    } else {
        const SharedString body = s.html ? messageText : s.header + messageText;
        if (sendWithReport(s, sender, s.from, s.replyTo, s.to, s.cc, s.bcc, s.subject, body,
                           s.count, SharedString(), s.urlAttachment)
                .failed())
            return 1;
    }

    sender.clearAttachments(s.remove != 0);
    if (!s.messageFile.empty() && s.remove) std::remove(s.messageFile.text());
    if (s.removeLists) {
        for (const SharedString* list : {&s.toListFile, &s.ccListFile, &s.bccListFile}) {
            if (!list->empty()) std::remove(list->text());
        }
    }
    if (sender.isConnected()) {
        sender.closeSession();
        if (s.verbose) std::cout << "Disconnected" << std::endl;
    }
    return 0;
}

}  // namespace

bool isAddressLiteral(std::string_view domain) {
    const auto dots = std::count(domain.begin(), domain.end(), '.');
    const bool letters = std::any_of(domain.begin(), domain.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
    });
    return dots > 2 && !letters;
}

int runSend(const Settings& settings, Clients& clients) {
    clients.nntpSender.noArchive = settings.noArchive;
    clients.smtpSender.ignoreRefused = settings.ignoreRefused;
    const int code =
        settings.flushQueue ? flushQueue(settings, clients) : sendCycle(settings, clients);
    // The files stay where they are; only the lists go, so that the next
    // cycle's options do not attach them a second time.
    if (code != 0) {
        clients.currentSender->clearAttachments(false);
        // The protocol's own goodbye (LOGOUT for IMAP), while the whole
        // sender is still there to say it.
        if (clients.currentSender->isConnected()) clients.currentSender->closeSession();
    }
    return code;
}

}  // namespace vandra
