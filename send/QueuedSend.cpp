/*
 * Stores a composed message as a queue entry before any server is contacted, sends it from that
 * entry, and sends entries left behind in a later flush. Both ways use connect to open and log in,
 * deliverEntry to hand an entry to the SMTP sender as a finished message, and isTemporaryFailure
 * to choose between keeping an entry and giving up on it. A new entry is begun, opened under its
 * hidden name, sent, then dropped or kept; a flush holds the folder's lock while it walks the
 * listed names. Both work on the one SmtpSender in Clients and clear its attachments before they
 * connect.
 */
#include "send/QueuedSend.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "base/ScopedValue.h"
#include "net/ErrorWords.h"
#include "proto/SmtpSender.h"
#include "read/ContentBuffer.h"
#include "read/ParserLimits.h"
#include "send/MessageQueue.h"
#include "send/QueueEntry.h"
#include "send/Report.h"

namespace vandra {

namespace {

// Composes a message as the SMTP sender would, into a buffer instead of onto
// a connection: CR LF line ends, no transparency dots, no end line. The
// server is not known yet, so no 8-bit text goes out unencoded.
class MessageCapture : public MessageSender {
public:
    // The entry's Length is the size of what is captured, so an end line written here would become
    // part of the stored message.
    MessageCapture() { noDotTerminator = 1; }
    Result login(const SharedString&, const SharedString&) override {
        return Result::failure(Result::Kind::notConnected, "AUTH", kNotConnected);
    }
    bool takesEightBit() const override { return false; }

    ContentBuffer message;

protected:
    int sendContent(const char* data, int length) override {
        if (data != nullptr && length > 0) {
            // The test comes before the append and counts the new piece, so the part held in
            // memory does not pass kMemoryPerPart.
            if (!message.spilled() &&
                message.size() + static_cast<std::size_t>(length) > ParserLimits::kMemoryPerPart)
                message.spill(ContentBuffer::temporaryDirectory());
            message.append(std::string_view(data, static_cast<std::size_t>(length)));
        }
        return message.failed() ? -message.error() : length;
    }
};

int fail(const std::string& message) {
    std::cerr << message << std::endl;
    return 1;
}

// Carries over what shapes the message, beyond what copyCompositionOf takes. A setting that
// neither this list nor that call copies would be lacking in queued messages.
void takeComposition(const Settings& s, const MessageSender& from, MessageCapture& to) {
    to.copyCompositionOf(from);
    to.raw = from.raw;
    to.mime = from.mime;
    to.organization = from.organization;
    to.sensitivity = from.sensitivity;
    to.customHeader = from.customHeader;
    to.messageId = from.messageId;
    to.gmtDate = from.gmtDate;
    to.importance = from.importance;
    to.deliveryReceipt = from.deliveryReceipt;
    to.readReceipt = from.readReceipt;
    to.hideRecipients = from.hideRecipients;
    // The signature is made while the message is captured; deliverEntry switches the signer off so
    // that the stored bytes are not signed again.
    to.setSigner(from.signer());
    to.setBodySource(from.bodySource(), from.bodySourceLength());
    to.hosts = s.smtpHost;
    to.service = s.smtpPort;
}

// Gathers the envelope from all three lists. Only the address of the bcc list marks a recipient
// blind, so cc recipients are stored as "To:" lines. Items without an address are passed over; if
// none is left, the entry gets no recipient line and opening it fails before anything is sent.
std::vector<QueueEntry::Recipient> recipientsOf(const Settings& s) {
    std::vector<QueueEntry::Recipient> recipients;
    for (const SharedString* list : {&s.to, &s.cc, &s.bcc}) {
        for (const SharedString& item : SmtpSender::splitRecipients(*list)) {
            const SharedString address = SmtpSender::extractAddress(item.view());
            if (!address.empty()) recipients.push_back({address.str(), list == &s.bcc});
        }
    }
    return recipients;
}

// Sends an entry exactly as it was queued: the SMTP sender writes no header
// of its own, signs nothing and attaches nothing.
Result deliverEntry(SmtpSender& smtp, const QueueEntry& entry) {
    // Rebuilds the two address lists the sender expects: recipients a and b with a blind c give
    // "<a>, <b>" and "<c>".
    std::string to;
    std::string bcc;
    for (const QueueEntry::Recipient& recipient : entry.recipients()) {
        std::string& list = recipient.blind ? bcc : to;
        if (!list.empty()) list += ", ";
        list += "<" + recipient.address + ">";
    }
    // These four values tell the sender that the body source is a finished message with its own
    // header, whatever the settings of this run ask for.
    const ScopedValue<int> raw(smtp.raw, 1);
    const ScopedValue<int> whole(smtp.wholeMessage, 1);
    const ScopedValue<int> html(smtp.html, 0);
    const ScopedValue<int> alternative(smtp.alternative, 0);
    // The local copy keeps the signer alive while the sender holds none, and lets it be put back
    // after the send.
    const std::shared_ptr<const DkimSigner> signer = smtp.signer();
    smtp.setSigner(nullptr);
    smtp.setBodySource(&entry, entry.size());
    Result result = smtp.sendWithStrings(
        SharedString("<" + entry.sender() + ">"), SharedString(), SharedString(to), SharedString(),
        nullptr, 0, SharedString(), SharedString(), SharedString(bcc), SharedString());
    // The sender holds only a pointer to the entry, which belongs to the caller and in a flush
    // ends with each pass of the loop, so it is taken back before returning.
    smtp.setBodySource(nullptr, 0);
    smtp.setSigner(signer);
    return result;
}

Result openWithRetries(MessageSender& sender, const Settings& s) {
    // Counts the tries after the first: with 2 retries a dead server is tried three times, while 0
    // or a negative number gives one try.
    int further = std::max(s.retries, 0);
    for (;;) {
        Result result = sender.open(s.smtpHost, s.smtpPort);
        if (result.succeeded() || further-- <= 0) return result;
    }
}

// Connects and logs in; the failure's result after its lines on standard error.
Result connect(const Settings& s, SmtpSender& smtp) {
    Result result = openWithRetries(smtp, s);
    if (result.failed()) {
        std::cerr << "Could not connect to server: " << s.smtpHost << ":" << s.smtpPort
                  << ", error= " << ErrorWords::withWords(result.status()) << std::endl;
        if (!smtp.status.empty()) std::cerr << statusLine(smtp) << std::endl;
        return result;
    }
    // Without a user name no login is tried, and the successful result of the open is returned.
    if (s.user.empty()) return result;
    result = smtp.login(s.user, s.password);
    // Nothing was sent: the server offers no login this client can use.
    if (result.kind() == Result::Kind::unoffered) {
        std::cerr << printableLine(smtp.status) << std::endl;
    } else if (result.failed()) {
        std::cerr << "Could not log in: " << statusLine(smtp) << std::endl;
    }
    return result;
}

}  // namespace

// Must be asked before the session is closed, since a lost connection is part of the answer. A
// three-digit reply is judged first: "451" is temporary and "550" permanent even if the server
// hung up afterwards, and any other code is temporary only when the connection is gone.
bool isTemporaryFailure(const Result& result, const MessageSender& sender) {
    const std::string& line = result.serverLine();
    const bool reply = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2]));
    if (reply) return line[0] == '4' || (line[0] != '5' && !sender.isConnected());
    if (result.status() < -1 || !sender.isConnected()) return true;
    // On a live connection with status -1 or above, only these two time-out texts count as
    // temporary. They are matched by their opening words, so a change to the wording where they
    // are made must be made here too.
    return line.rfind("no reply from the server within", 0) == 0 ||
           line.rfind("the server took no data within", 0) == 0;
}

int sendThroughQueue(const Settings& s, const SharedString& messageText, Clients& clients) {
    SmtpSender& smtp = clients.smtpSender;
    // The clients are compared by address, so only a run whose chosen sender is the SMTP one
    // passes.
    if (clients.currentSender != &smtp || s.mxMode || s.importBatch || s.headersInText ||
        !s.etrnDomain.empty() || s.count != 1 || s.probe)
        return fail(
            "Could not send: \"-queue:\" takes one message to an SMTP server (no batch, "
            "\"-cnt:\", ETRN, \"-mx\", news or IMAP)");

    MessageCapture capture;
    takeComposition(s, smtp, capture);
    const SharedString body = s.html ? messageText : s.header + messageText;
    const Result composed =
        capture.sendWithStrings(s.from, s.replyTo, s.to, s.subject, body.text(), body.length(),
                                s.urlAttachment, s.cc, s.bcc, SharedString());
    capture.message.finishWriting();
    // The buffer is asked as well as the composer, because a write error may show only once
    // writing is finished.
    if (composed.failed() || capture.message.failed()) {
        std::cerr << "Could not send:  error= " << composed.status() << std::endl;
        return fail(statusLine(capture));
    }

    MessageQueue queue(s.queueDirectory.str());
    // The header block states the message's size, so it can be built only after the capture is
    // complete.
    const std::string header = QueueEntry::format(SmtpSender::extractAddress(s.from.view()).view(),
                                                  recipientsOf(s), capture.message.size());
    std::string name;
    if (queue.begin(header, capture.message, name).failed())
        return fail("Could not queue the message: " + queue.why());
    QueueEntry entry;
    // Reading the entry back puts the stored file through the same checks a flush would make,
    // before a server is contacted. The open handle also stays good when the file is renamed or
    // removed below.
    if (!entry.open(queue.pendingPath(name))) {
        queue.drop(name);
        return fail("Could not queue the message: " + entry.why());
    }

    // The files are in the composed message now; they go (with "-rm") only
    // once it was sent or is safely queued.
    std::vector<SharedString> files;
    // The paths are copied first because clearing the sender's lists would leave "-rm" nothing to
    // go by.
    for (const SharedString& path : smtp.attachments) files.push_back(path);
    for (const SharedString& path : smtp.relatedFiles) files.push_back(path);
    smtp.clearAttachments(false);

    // A failed connection and a failed delivery both end up in result and meet in the same
    // three-way choice below; connect has already printed its own lines.
    Result result = connect(s, smtp);
    if (result.succeeded()) {
        result = deliverEntry(smtp, entry);
        if (result.failed()) {
            std::cerr << "Could not send:  error= " << result.status() << std::endl;
            std::cerr << statusLine(smtp) << std::endl;
        }
    }
    int code = 0;
    if (result.succeeded()) {
        // The entry was never given its visible name, so if the program stops between the send and
        // this line, the file left behind is not listed by a flush and does not go out twice.
        queue.drop(name);
        if (!s.quiet) {
            // The line of every other send.
            const std::time_t now = std::time(nullptr);
            char when[64] = {};
            // The text from ctime_r ends in a line feed, which is why none is printed after it; on
            // failure a lone line feed takes its place.
            if (::ctime_r(&now, when) == nullptr) when[0] = '\n';
            std::cout << "Sent " << static_cast<unsigned>(smtp.bytesSent) << " bytes to '" << s.to
                      << "' " << when << std::flush;
        }
    } else if (isTemporaryFailure(result, smtp)) {
        // Returning here skips the removals further down, so a message that could not be stored
        // still has its source files.
        if (queue.keep(name).failed()) {
            queue.drop(name);
            return fail("Could not queue the message: " + queue.why());
        }
        std::cout << "Queued: " << queue.pathOf(name) << std::endl;
        // Only the exit code differs from a sent message: the entry holds the attachments too, so
        // the removals below go ahead.
        code = kExitTempFail;
    } else {
        // A permanent failure leaves before the removals, so the user's files stay for another
        // attempt.
        queue.drop(name);
        return 1;
    }

    if (s.remove) {
        for (const SharedString& path : files) std::remove(path.text());
        if (!s.messageFile.empty()) std::remove(s.messageFile.text());
    }
    if (s.removeLists) {
        for (const SharedString* list : {&s.toListFile, &s.ccListFile, &s.bccListFile}) {
            if (!list->empty()) std::remove(list->text());
        }
    }
    if (smtp.isConnected()) smtp.closeSession();
    return code;
}

int flushQueue(const Settings& s, Clients& clients) {
    if (s.queueDirectory.empty()) return fail("Could not flush: \"-flush\" needs \"-queue:DIR\"");
    // A message given with the flush would otherwise go nowhere.
    if (!s.to.empty() || !s.cc.empty() || !s.bcc.empty() || !s.messageFile.empty())
        return fail(
            "Could not flush: \"-flush\" sends only the queue; send a new message in a run of "
            "its own");
    SmtpSender& smtp = clients.smtpSender;
    MessageQueue queue(s.queueDirectory.str());
    // Taken before the folder is listed and held to the end of the function; otherwise two flushes
    // could list the same names and send the same entries twice.
    const MessageQueue::Lock lock(queue);
    if (!lock.held()) {
        // An error of 0 means another flush holds the lock, which passes with time and so gives
        // the temporary exit code; anything else is a failure of the folder or file.
        if (lock.error() != 0)
            return fail("Could not lock the queue " + queue.folder() + ": " +
                        std::strerror(lock.error()));
        std::cerr << "Another flush of the queue " << queue.folder() << " is running" << std::endl;
        return kExitTempFail;
    }
    // The list is taken once, so an entry queued while this flush runs waits for the next one.
    const std::vector<std::string> names = queue.entries();
    if (names.empty()) {
        if (!s.quiet) std::cout << "Nothing queued in " << queue.folder() << std::endl;
        return 0;
    }
    // Attachments named for this run belong to no queued message, and each entry already contains
    // its own.
    smtp.clearAttachments(false);
    const Result connected = connect(s, smtp);
    if (connected.failed()) {
        std::cerr << "Kept " << names.size() << " queued messages in " << queue.folder()
                  << std::endl;
        // Decided before closeSession, because afterwards isConnected would make a permanent
        // refusal look temporary.
        const bool later = isTemporaryFailure(connected, smtp);
        if (smtp.isConnected()) smtp.closeSession();
        return later ? kExitTempFail : 1;
    }

    int setAside = 0;
    for (std::size_t at = 0; at < names.size(); ++at) {
        const std::string& name = names[at];
        const std::string aside = std::string(MessageQueue::kFailedFolder) + "/" + name;
        QueueEntry entry;
        if (!entry.open(queue.pathOf(name))) {
            // Counted before the move is tried, so the flush ends with 1 even when the entry has
            // to stay where it is; a later flush then meets it again. The connection was not
            // touched, so the next entry can follow at once.
            ++setAside;
            if (queue.setAside(name).failed()) {
                std::cerr << "Could not set aside the damaged entry " << name << ": " << queue.why()
                          << std::endl;
                continue;
            }
            std::cerr << "Set aside: " << queue.pathOf(aside)
                      << " (a damaged entry: " << entry.why() << ")" << std::endl;
            continue;
        }
        const Result result = deliverEntry(smtp, entry);
        if (result.succeeded()) {
            // The server has taken the message but its entry may still be there. Stopping here
            // keeps later entries from running into the same trouble and going out twice as well.
            if (queue.remove(name).failed())
                return fail("Sent " + name + ", but " + queue.why() + " (it would be sent again)");
            if (!s.quiet) std::cout << "Sent: " << name << std::endl;
            continue;
        }
        std::cerr << "Could not send " << name << ": " << statusLine(smtp) << std::endl;
        if (isTemporaryFailure(result, smtp)) {
            // The entry that just failed is counted too: with 5 names and a failure at index 2, 3
            // are kept.
            std::cerr << "Kept " << names.size() - at << " queued messages in " << queue.folder()
                      << std::endl;
            if (smtp.isConnected()) smtp.closeSession();
            return kExitTempFail;
        }
        // The refusal concerns this one message, so it is counted and moved out of the way and the
        // loop goes on with the next.
        ++setAside;
        if (queue.setAside(name).failed()) {
            std::cerr << "Could not set aside " << name << ": " << queue.why() << std::endl;
            continue;
        }
        std::cerr << "Set aside: " << queue.pathOf(aside) << std::endl;
    }
    if (smtp.isConnected()) smtp.closeSession();
    return setAside > 0 ? 1 : 0;
}

}  // namespace vandra
