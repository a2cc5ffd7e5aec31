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
    // A comma inside quotes does not end the address: from "A, B" c, d the result is "A, B" c.
    // With an unclosed quote the scan runs to the end of the list, and an empty list gives an
    // empty address.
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
        // The held "\r" is written only when no "\n" follows it. The pieces "a\r" and "\nb" give
        // "a", then "\nb", so the pair split between them still comes out as one "\n"; with "a\r"
        // and "b" the "\r" is kept.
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
    // A "\r" at the very end of the content has no next piece to settle it, so it is written here.
    if (pendingReturn) out.put('\r');
}

}  // namespace

void MessageView::openHarvest() {
    // Append mode keeps the addresses gathered by earlier runs. With no file name, or when the
    // open fails, the stream stays closed and showHeaders skips the harvest by testing is_open.
    if (!settings_.harvestFile.empty()) {
        harvest_.open(settings_.harvestFile.text(), std::ios::out | std::ios::app);
    }
}

ViewedMessage MessageView::viewedMessage(const MailboxReader& reader, unsigned number,
                                         const SharedString& givenTo) {
    ViewedMessage message;
    if (number == 0) {
        // The empty message: To keeps its value.
        message.to = givenTo;
        return message;
    }
    message.to = reader.toText();
    message.from = reader.fromText();
    message.cc = reader.ccText();
    message.subject = reader.subjectText();
    message.importanceText = reader.importanceText();
    message.dispositionTo = reader.dispositionNotificationToText();
    message.sensitivity = reader.sensitivityText();
    return message;
}

void MessageView::fillMessageSettings(Settings& page, const MailboxReader& reader,
                                      unsigned number) {
    const ViewedMessage message = viewedMessage(reader, number, page.to);
    page.to = message.to;
    page.from = message.from;
    page.cc = message.cc;
    page.subject = message.subject;
    page.importanceText = message.importanceText;
    page.dispositionTo = message.dispositionTo;
    page.sensitivity = message.sensitivity;
}

void MessageView::writeHeaderLine(const char* key, const SharedString& value) {
    out_ << label(key) << ": " << ShownText::printable(value) << std::endl;
}

bool MessageView::showHeaders(unsigned number, long long size, int processed) {
    if (!settings_.raw && !settings_.quiet) out_ << processed << ". ";
    viewed_ = viewedMessage(reader_, number, settings_.to);
    const ViewedMessage& m = viewed_;
    const SharedString replyAddress = number == 0 ? SharedString() : reader_.replyToText();
    const SharedString date = number == 0 ? SharedString() : reader_.dateText();

    if (harvest_.is_open() && !replyAddress.empty() && !(replyAddress == "[unknown]")) {
        harvest_ << replyAddress << std::endl;
    }
    if (!settings_.reply && !settings_.forward && !settings_.raw && !settings_.quiet) {
        out_ << ShownText::printable(m.subject) << std::endl;
        writeHeaderLine("STRING_Date", date);
        if (!m.dispositionTo.empty()) {
            writeHeaderLine("STRING_ReceiptTo", m.dispositionTo);
            if (settings_.receipt && !sendReceipt()) return false;
        }
        if (!m.importanceText.empty()) {
            writeHeaderLine("STRING_Importance", m.importanceText);
        }
        if (!m.sensitivity.empty()) {
            writeHeaderLine("STRING_Sensitivity", m.sensitivity);
        }
        if (!settings_.organization.empty()) {
            writeHeaderLine("STRING_Organization", settings_.organization);
        }
        writeHeaderLine("STRING_From", m.from);
        if (!(replyAddress == m.from)) writeHeaderLine("STRING_Replyto", replyAddress);
        writeHeaderLine("STRING_To", m.to);
        if (!m.cc.empty()) writeHeaderLine("STRING_Cc", m.cc);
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
    const SharedString to = firstAddress(viewed_.dispositionTo);
    if (!(to == viewed_.dispositionTo)) {
        const SharedString domain = domainPart(addressPart(to));
        const SharedString fromDomain = domainPart(addressPart(viewed_.from));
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
    const SharedString subject = "RECEIPT: " + viewed_.subject + " (RECEIPT)";
    // The receipt is sent without its report lines.
    Settings quiet = settings_;
    quiet.quiet = true;
    const Result sent =
        sendWithReport(quiet, sender, viewed_.to, SharedString(), to, SharedString(),
                       SharedString(), subject, SharedString(), 1, SharedString(), SharedString());
    // A receipt that failed has its report already; no "DONE!" after it.
    if (sent.succeeded()) {
        out_ << " DONE!" << std::endl;
    } else {
        outcome_.take(sent.inStep("sending the receipt"));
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
    const Result saved = saveAttachment(settings_.extractPath, name, data, text, settings_.unique,
                                        err_, settings_.remove != 0);
    // The run goes on, but its end must say that a part is missing.
    outcome_.take(saved);
    return saved.succeeded();
}

void MessageView::showBody() {
    const ContentBuffer& body = reader_.messageText();
    if (settings_.reply || settings_.forward) {
        quotedBody_ = SharedString(body.str());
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
                quotedBody_ += SharedString(data->str());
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
        outcome_.take(
            Result::failure(Result::Kind::local, "opening the file", path.str(), file.error()));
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
        outcome_.take(
            Result::failure(Result::Kind::incomplete, "appending to the file", path.str(), EIO));
        return;
    }
    const Result appended = file.commit(settings_.remove != 0);
    if (appended.failed()) {
        err_ << "Could not append to file: '" << path << "': " << std::strerror(file.error())
             << std::endl;
    }
    outcome_.take(appended);
}

void MessageView::writeText(const ContentBuffer& content) {
    content.forEachPiece([this](std::string_view piece) {
        writeText(piece);
        return true;
    });
}

void MessageView::writeText(std::string_view text) {
    // Only a terminal gets the filtered text; output sent to a file or pipe receives the bytes as
    // they are.
    if (terminalOutput_) {
        // No escape sequence of a message may reach the terminal.
        out_ << ShownText::printable(text, true);
    } else {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

}  // namespace vandra
