#include "send/MessageBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>

#include "base/ScopedValue.h"
#include "compose/MessageSender.h"
#include "compose/ScopedBodySource.h"
#include "compose/TextSource.h"
#include "net/ErrorWords.h"
#include "send/ExchangerLookup.h"
#include "send/LeftOutSource.h"
#include "send/MailAddress.h"
#include "send/PreparedMultipart.h"
#include "send/Report.h"
#include "send/SendDriver.h"

namespace vandra {

namespace {

// "[192.0.2.1]" is the standard form of an address literal; the brackets are
// no part of the address to connect to.
SharedString literalAddress(const SharedString& domain) {
    // Eleven characters with brackets become the nine of 192.0.2.1. The size test leaves "[]" as
    // it is, since nothing would remain of it.
    std::string_view address = domain.view();
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    return SharedString(address);
}

// What makes the sender write a multipart body.
bool wantsMultipart(const MessageSender& sender) {
    return sender.mime && ((sender.html && sender.alternative) || sender.attachments.count() > 0 ||
                           sender.relatedFiles.count() > 0);
}

}  // namespace

MessageBatch::MessageBatch(const Settings& settings, MessageSender& sender)
    : settings_(settings), sender_(sender) {}

bool MessageBatch::lookUpExchanger(const SharedString& domain, int& cursor,
                                   SharedString& exchanger) {
    ExchangerLookup& lookup = lookup_;
    switch (lookup.find(domain, cursor)) {
        case ExchangerLookup::Answer::found:
            exchanger = lookup.exchanger();
            if (!settings_.quiet) {
                std::cout << "MX server (" << cursor << ") = '" << printableLine(exchanger.view())
                          << "'" << std::endl;
            }
            return true;
        case ExchangerLookup::Answer::noServer:
            std::cerr << "Could not connect to Domain Name server: " << lookup.dnsServer()
                      << ", error= " << ErrorWords::withWords(lookup.connectResult()) << std::endl;
            return false;
        case ExchangerLookup::Answer::noExchanger:
            break;
    }
    if (!lookup.problem().empty()) {
        std::cerr << "Could not get MX: " << printableLine(lookup.problem()) << std::endl;
        return false;
    }
    std::cerr << "Could not get MX: '" << printableLine(domain.view()) << "'" << std::endl;
    return false;
}

bool MessageBatch::openExchanger(const SharedString& to) {
    const SharedString domain = domainPart(to);
    const bool literal = isAddressLiteral(domain.view());
    int cursor = -1;
    SharedString exchanger = literal ? literalAddress(domain) : SharedString();
    const SharedString& service = settings_.newsMode ? settings_.nntpPort : settings_.smtpPort;
    for (;;) {
        if (exchanger.empty() && (literal || !lookUpExchanger(domain, cursor, exchanger)))
            return false;
        Result result = sender_.open(exchanger, service);
        for (int further = std::max(settings_.retries, 0); result.failed() && further > 0;
             --further)
            result = sender_.open(exchanger, service);
        if (result.succeeded()) return true;
        std::cerr << "Could not connect to server: " << printableLine(exchanger.view()) << ":"
                  << settings_.smtpPort << ", error= " << ErrorWords::withWords(result.status())
                  << std::endl;
        // An address literal has no other exchanger to try.
        if (literal) return false;
        exchanger = SharedString();
    }
}

void MessageBatch::attachFiles(const BatchMessage& message) {
    for (const SharedString& file : message.attachments) {
        if (!sender_.addAttachment(file)) {
            std::cerr << "WARNING: attachment '" << file << " does not exist! ("
                      << MessageSender::unusableFileError(file) << ")" << std::endl;
        }
    }
    for (const auto& [file, reference] : message.inlineParts) {
        if (!sender_.addRelated(file, reference)) {
            std::cerr << "WARNING: object '" << file << " does not exist! ("
                      << MessageSender::unusableFileError(file) << ")" << std::endl;
        }
    }
}

BatchResult MessageBatch::send(bool headerMode, const SharedString& text, int count,
                               const SharedString& to, const SharedString& cc,
                               const SharedString& bcc) {
    const TextSource source(text.view());
    return send(headerMode, source, count, to, cc, bcc);
}

BatchResult MessageBatch::send(bool headerMode, const MessageSource& text, int count,
                               const SharedString& to, const SharedString& cc,
                               const SharedString& bcc) {
    BatchResult result;
    // Each message starts from the run's organization: one message's own
    // must not carry over to the next.
    const SharedString runOrganization = sender_.organization;
    BatchReader reader(text, headerMode, settings_);
    if (receivedMail_) reader.ignoreLocalFiles();
    BatchMessage m;
    while (reader.next(m)) {
        if (m.ignoredFileLines > 0) {
            std::cerr << "WARNING: the relayed message names files of this machine; "
                      << m.ignoredFileLines << " line(s) ignored" << std::endl;
        }
        if (!to.empty()) {
            m.to = to;
            m.cc = m.bcc = SharedString();
        }
        if (!cc.empty()) {
            m.cc = cc;
            m.bcc = SharedString();
        }
        if (!bcc.empty()) m.bcc = bcc;

        if (!headerMode) {
            const char* missing = m.from.empty()      ? "Missing from address, line: "
                                  : m.to.empty()      ? "Missing to address, line: "
                                  : m.subject.empty() ? "Missing subject, line: "
                                  : m.body.empty()    ? "Missing message body, line: "
                                                      : nullptr;
            if (missing != nullptr) {
                std::cerr << missing << m.lastMessageLine << std::endl;
                ++result.incomplete;
                continue;
            }
        }

        // Without an exchanger the message still goes to the send, which
        // fails and reports it.
        const bool ownConnection = settings_.mxMode && openExchanger(m.to);

        attachFiles(m);
        sender_.importance = BatchReader::importanceOf(m.importance);
        sender_.organization = m.organization.empty() ? runOrganization : m.organization;

        // In header mode the sender reads the text from the source as it
        // writes it; only the line put in front of relayed news is a string
        // of its own.
        SharedString body;
        if (!headerMode) {
            body = SharedString(std::string_view(m.body));
        } else if (!settings_.relayHost.empty() && settings_.newsMode) {
            body = "Newsgroups: " + m.to + "\r\n";
        }
        // A Bcc: line would show every recipient who else got the message.
        const LeftOutSource withoutBcc(text, reader.sendLength(), reader.leftOut());
        const MessageSource* source = headerMode ? &withoutBcc : nullptr;
        std::uint64_t length = withoutBcc.size();
        // A prepared text that gets files keeps its own header: the
        // multipart message is made first and then sent as it stands.
        PreparedMultipart prepared(sender_);
        const bool multipart = headerMode && wantsMultipart(sender_);
        if (multipart) {
            if (!prepared.build(text, reader, reader.leftOut())) {
                std::cerr << "Could not send: " << prepared.reason() << std::endl;
                sender_.clearAttachments(false);
                ++result.failed;
                if (ownConnection) sender_.closeSession();
                continue;
            }
            source = &prepared.source();
            length = prepared.size();
        }
        const ScopedValue<int> asItStands(sender_.mime, multipart ? 0 : sender_.mime);
        const ScopedBodySource from(sender_, source, length);
        const bool sent = sendWithReport(settings_, sender_, m.from, m.replyTo, m.to, m.cc, m.bcc,
                                         m.subject, body, count, SharedString(), SharedString())
                              .succeeded();
        sender_.clearAttachments(sent && settings_.remove);
        if (sent) {
            ++result.sent;
        } else {
            ++result.failed;
        }
        if (ownConnection) sender_.closeSession();
    }
    sender_.organization = runOrganization;
    return result;
}

BatchResult sendBatch(const Settings& settings, MessageSender& sender, bool headerMode,
                      const SharedString& text, int count, const SharedString& to,
                      const SharedString& cc, const SharedString& bcc) {
    return MessageBatch(settings, sender).send(headerMode, text, count, to, cc, bcc);
}

}  // namespace vandra
