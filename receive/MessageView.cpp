#include "receive/MessageView.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "base/ScopedValue.h"
#include "net/ErrorWords.h"
#include "receive/AppendFile.h"
#include "receive/AttachmentFiles.h"
#include "receive/ShownText.h"
#include "send/MailAddress.h"
#include "send/Report.h"

namespace vandra {

namespace {

// The first address of a list (split at ",", outside double quotes).
SharedString firstAddress(const SharedString& list) {
    const std::string_view text = list.view();
    bool quoted = false;
    std::size_t stop = 0;
    for (; stop < text.size() && (quoted || text[stop] != ','); ++stop) {
        if (text[stop] == '"') quoted = !quoted;
    }
    std::string_view first = text.substr(0, stop);
    while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
    while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
    return SharedString(first);
}

// Writes text with every "\r\n" made "\n", piece by piece: a "\r" that
// ends a piece waits for the first byte of the next one.
void writeWithoutCarriageReturns(std::ostream& out, const ContentBuffer& content) {
    bool pendingReturn = false;
    content.forEachPiece([&out, &pendingReturn](std::string_view text) {
        if (pendingReturn && !text.empty() && text.front() != '\n') out.put('\r');
        pendingReturn = false;
        if (!text.empty() && text.back() == '\r') {
            pendingReturn = true;
            text.remove_suffix(1);
        }
        while (!text.empty()) {
            const std::size_t at = text.find("\r\n");
            if (at == std::string_view::npos) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                break;
            }
            out.write(text.data(), static_cast<std::streamsize>(at));
            out.put('\n');
            text.remove_prefix(at + 2);
        }
        return true;
    });
    if (pendingReturn) out.put('\r');
}

}  // namespace

void MessageView::openHarvest() {
    if (!settings_.harvestFile.empty()) {
        harvest_.open(settings_.harvestFile.text(), std::ios::out | std::ios::app);
    }
}

void MessageView::fillMessageSettings(Settings& settings, const MailboxReader& reader,
                                      unsigned number) {
    if (number == 0) {
        // The empty message: To keeps its value.
        settings.from = settings.cc = settings.subject = SharedString();
        settings.importanceText = settings.dispositionTo = settings.sensitivity = SharedString();
        return;
    }
    settings.to = reader.toText();
    settings.from = reader.fromText();
    settings.cc = reader.ccText();
    settings.subject = reader.subjectText();
    settings.importanceText = reader.importanceText();
    settings.dispositionTo = reader.dispositionNotificationToText();
    settings.sensitivity = reader.sensitivityText();
}

void MessageView::writeHeaderLine(const char* key, const SharedString& value) {
    out_ << label(key) << ": " << ShownText::printable(value) << std::endl;
}

bool MessageView::showHeaders(unsigned number, long long size) {
    if (!settings_.raw && !settings_.quiet) out_ << settings_.processedCount << ". ";
    fillMessageSettings(settings_, reader_, number);
    const SharedString replyAddress = number == 0 ? SharedString() : reader_.replyToText();
    const SharedString date = number == 0 ? SharedString() : reader_.dateText();

    if (harvest_.is_open() && !replyAddress.empty() && !(replyAddress == "[unknown]")) {
        harvest_ << replyAddress << std::endl;
    }
    if (!settings_.reply && !settings_.forward && !settings_.raw && !settings_.quiet) {
        out_ << ShownText::printable(settings_.subject) << std::endl;
        writeHeaderLine("STRING_Date", date);
        if (!settings_.dispositionTo.empty()) {
            writeHeaderLine("STRING_ReceiptTo", settings_.dispositionTo);
            if (settings_.receipt && !sendReceipt()) return false;
        }
        if (!settings_.importanceText.empty()) {
            writeHeaderLine("STRING_Importance", settings_.importanceText);
        }
        if (!settings_.sensitivity.empty()) {
            writeHeaderLine("STRING_Sensitivity", settings_.sensitivity);
        }
        if (!settings_.organization.empty()) {
            writeHeaderLine("STRING_Organization", settings_.organization);
        }
        writeHeaderLine("STRING_From", settings_.from);
        if (!(replyAddress == settings_.from)) writeHeaderLine("STRING_Replyto", replyAddress);
        writeHeaderLine("STRING_To", settings_.to);
        if (!settings_.cc.empty()) writeHeaderLine("STRING_Cc", settings_.cc);
        if (settings_.showSize) {
            out_ << label("STRING_Size") << ": " << size << " bytes" << std::endl;
        }
    }
    if (!settings_.browse && !settings_.raw && !settings_.quiet) out_ << std::endl;
    return true;
}

bool MessageView::sendReceipt() {
    // One receipt at most, to the first address named; when the header names
    // several, the first must be in the sender's own domain, so that a
    // message cannot make the reader mail receipts to third parties.
    const SharedString to = firstAddress(settings_.dispositionTo);
    if (!(to == settings_.dispositionTo)) {
        const SharedString domain = domainPart(addressPart(to));
        const SharedString fromDomain = domainPart(addressPart(settings_.from));
        if (domain.empty() || strcasecmp(domain.text(), fromDomain.text()) != 0) {
            err_ << "WARNING: no receipt sent: '" << ShownText::printable(to)
                 << "' is not in the domain of the sender" << std::endl;
            return true;
        }
    }
    MessageSender& sender = *clients_.currentSender;
    sender.deliveryReceipt = 0;
    sender.readReceipt = 0;
    const SharedString& host = settings_.newsMode ? settings_.nntpHost : settings_.smtpHost;
    const SharedString& port = settings_.newsMode ? settings_.nntpPort : settings_.smtpPort;
    const Result opened = sender.open(host, port);
    if (opened.failed()) {
        err_ << "Could not connect to server: " << host << ":" << port
             << ", error= " << ErrorWords::withWords(opened.status()) << std::endl;
        return false;
    }
    const SharedString subject = "RECEIPT: " + settings_.subject + " (RECEIPT)";
    bool sent = false;
    {
        const ScopedValue<int> quiet(settings_.quiet, 1);
        sent = sendWithReport(settings_, sender, settings_.to, SharedString(), to, SharedString(),
                              SharedString(), subject, SharedString(), 1, SharedString(),
                              SharedString())
                   .succeeded();
    }
    // A receipt that failed has its report already; no "DONE!" after it.
    if (sent) {
        out_ << " DONE!" << std::endl;
    } else {
        outcome_.failed();
    }
    // The receipt is sent or reported already: the goodbye decides nothing.
    static_cast<void>(sender.quit());
    return true;
}

bool MessageView::saveNamedPart(SharedString& name, const ContentBuffer& data,
                                std::ostream& listing) {
    listing << "Attachment: ";
    const bool text = isTextPart(reader_.contentType, settings_.textMode);
    // The file must survive a crash before "-rm" deletes the server's copy.
    const int saved = saveAttachment(settings_.extractPath, name, data, text, settings_.unique,
                                     err_, settings_.remove != 0);
    // The run goes on, but its end must say that a part is missing.
    if (!saved) outcome_.failed();
    return saved != 0;
}

void MessageView::showBody() {
    const ContentBuffer& body = reader_.messageText();
    if (settings_.reply || settings_.forward) {
        settings_.quotedBody = SharedString(body.str());
    } else {
        if (settings_.raw) {
            writeWithoutCarriageReturns(out_, body);
        } else {
            writeText(body);
        }
        out_ << std::endl;
    }
    while (std::optional<ContentBuffer> data = reader_.nextPartContent()) {
        SharedString name = reader_.partName;
        if (name.empty()) {
            if (settings_.reply || settings_.forward) {
                settings_.quotedBody += SharedString(data->str());
                break;
            }
            out_ << std::endl;
            writeText(*data);
            out_ << std::endl;
            continue;
        }
        if (!settings_.attachments) continue;
        saveNamedPart(name, *data, out_);
        out_ << ShownText::printable(name) << " (" << data->size() << " bytes)"
             << " (" << ShownText::printable(reader_.contentType) << ")" << std::endl;
    }
    out_ << std::endl;
}

void MessageView::appendToFile() {
    const SharedString& path = settings_.messageFile;
    AppendFile file;
    if (!file.open(path)) {
        err_ << "Could not append to file: '" << path << "': " << std::strerror(file.error())
             << std::endl;
        outcome_.failed();
        return;
    }
    const auto put = [&file](std::string_view text) { file.put(text); };
    if (!settings_.sep.empty()) {
        put(settings_.sep.view());
        put("\n");
    }
    const ContentBuffer& body = reader_.messageText();
    body.forEachPiece([&put](std::string_view piece) {
        put(piece);
        return true;
    });
    bool whole = !body.failed();
    if (!settings_.raw) {
        if (settings_.verbose) {
            out_ << "Get body, length = " << body.size() << " bytes" << std::endl;
        }
        while (std::optional<ContentBuffer> data = reader_.nextPartContent()) {
            SharedString name = reader_.partName;
            if (settings_.verbose) {
                out_ << "Get Attachment '" << ShownText::printable(name) << "' " << data->size()
                     << " bytes of data, MIME-type = " << ShownText::printable(reader_.contentType)
                     << std::endl;
            }
            if (name.empty()) {
                data->forEachPiece([&put](std::string_view piece) {
                    put(piece);
                    return true;
                });
                if (data->failed()) whole = false;
                put("\n");
                continue;
            }
            if (!settings_.attachments) continue;
            std::ostringstream listing;
            saveNamedPart(name, *data, listing);
            listing << name << " (" << data->size() << " bytes)\n";
            put(listing.str());
        }
    }
    if (!whole) {
        // Content the parser could not keep: the append is not the message.
        file.rollback();
        err_ << "Could not append to file: '" << path << "': " << std::strerror(EIO) << std::endl;
        outcome_.failed();
        return;
    }
    if (!file.commit(settings_.remove != 0)) {
        err_ << "Could not append to file: '" << path << "': " << std::strerror(file.error())
             << std::endl;
        outcome_.failed();
    }
}

void MessageView::writeText(const ContentBuffer& content) {
    content.forEachPiece([this](std::string_view piece) {
        writeText(piece);
        return true;
    });
}

void MessageView::writeText(std::string_view text) {
    if (terminalOutput_) {
        // No escape sequence of a message may reach the terminal.
        out_ << ShownText::printable(text, true);
    } else {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

}  // namespace vandra
