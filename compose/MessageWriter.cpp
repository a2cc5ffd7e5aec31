#include "compose/MessageWriter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "codec/QuotedPrintable.h"
#include "codec/QuotedPrintableEncoder.h"
#include "codec/UuEncoder.h"
#include "compose/DkimMessageDigest.h"
#include "compose/DkimSigner.h"
#include "compose/HeaderFolder.h"
#include "compose/MimeBodyWriter.h"

namespace vandra {

namespace {

// Importance 1 high, 2 low, 3 normal: the X-Priority digit and the word.
struct Priority {
    int digit;
    const char* word;
};
const Priority* priorityOf(int importance) {
    static constexpr Priority kPriorities[] = {{2, "High"}, {4, "Low"}, {3, "Normal"}};
    if (importance < 1 || importance > 3) return nullptr;
    return &kPriorities[importance - 1];
}

// The writer of a message is the sender's for the time of the write, so
// that a client's header hook writes into the same message.
class ActiveWriter {
public:
    ActiveWriter(MessageWriter*& slot, MessageWriter* writer) : slot_(slot), saved_(slot) {
        slot_ = writer;
    }
    ~ActiveWriter() { slot_ = saved_; }
    ActiveWriter(const ActiveWriter&) = delete;
    ActiveWriter& operator=(const ActiveWriter&) = delete;

private:
    MessageWriter*& slot_;
    MessageWriter* saved_;
};

}  // namespace

MessageWriter::MessageWriter(MessageSender& sender, OutputStream& out, ErrorQuery outputError)
    : sender_(sender), out_(out), outputError_(std::move(outputError)) {}

int MessageWriter::writeWithStrings(const SharedString& from, const SharedString& replyTo,
                                    const SharedString& to, const SharedString& subject,
                                    const char* body, int bodyLength,
                                    const SharedString& contentBase, const SharedString& cc,
                                    const SharedString& errorsTo) {
    const ActiveWriter active(sender_.writer_, this);
    MessageSender& s = sender_;
    const auto write = [&] {
        startMessage(bodyLength);
        if (!s.raw) {
            if (s.newsMode) {
                std::string news;
                int count = 0;
                writeRecipients(to, "To", &news, &count);
                writeRecipients(cc, "Cc", &news, &count);
                if (count > 0) sender_.writeHeaderLine("Newsgroups: %s\r\n", news.c_str());
            } else {
                // A hidden list still shows a lone recipient.
                if (!s.hideRecipients || to.view().find(',') == std::string_view::npos)
                    writeRecipients(to, "To", nullptr, nullptr);
                writeRecipients(cc, "Cc", nullptr, nullptr);
            }
        }
        return writeHeaderBlockAndBody(from, replyTo, subject, body, bodyLength, contentBase,
                                       errorsTo);
    };
    return s.signer_ == nullptr ? write() : signedWrite(write);
}

int MessageWriter::writeWithLists(const SharedString& from, const SharedString& replyTo,
                                  const PointerQueue<SharedString>& to, const SharedString& subject,
                                  const char* body, int bodyLength, const SharedString& contentBase,
                                  const PointerQueue<SharedString>& cc,
                                  const SharedString& errorsTo) {
    const ActiveWriter active(sender_.writer_, this);
    const auto write = [&] {
        startMessage(bodyLength);
        for (const SharedString& address : to)
            sender_.writeHeaderLine("To: %s\r\n", sender_.addressValue(address).text());
        for (const SharedString& address : cc)
            sender_.writeHeaderLine("Cc: %s\r\n", sender_.addressValue(address).text());
        return writeHeaderBlockAndBody(from, replyTo, subject, body, bodyLength, contentBase,
                                       errorsTo);
    };
    return sender_.signer_ == nullptr ? write() : signedWrite(write);
}

// Writes the recipient lines of one comma-separated value. A display name in
// double quotes may hold commas; entries that are empty or begin with a
// backslash are left out. In news mode the entries are collected instead.
void MessageWriter::writeRecipients(const SharedString& value, const char* label, std::string* news,
                                    int* newsCount) {
    const SharedString clean = MessageSender::oneLine(value);
    std::string_view rest = clean.view();
    int written = 0;
    while (!rest.empty()) {
        std::size_t searchFrom = 0;
        if (rest.front() == '"') {
            const std::size_t closing = rest.find('"', 1);
            if (closing != std::string_view::npos) searchFrom = closing;
        }
        const std::size_t comma = rest.find(',', searchFrom);
        std::string_view entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const bool more = !rest.empty();

        if (entry.empty() || entry.front() == '\\') continue;
        while (!entry.empty() &&
               (std::isspace(static_cast<unsigned char>(entry.front())) || entry.front() == '!'))
            entry.remove_prefix(1);

        if (news != nullptr) {
            if ((*newsCount)++ > 0) *news += ',';
            *news += entry;
            continue;
        }
        const SharedString text = sender_.addressValue(SharedString(entry));
        if (written++ == 0)
            sender_.writeHeaderLine("%s: %s%s\r\n", label, text.text(), more ? "," : "");
        else
            sender_.writeHeaderLine("\t%s%s\r\n", text.text(), more ? "," : "");
    }
}

int MessageWriter::signedWrite(const std::function<int()>& write) {
    DkimMessageDigest first(false);
    digest_ = &first;
    signingPass_ = SigningPass::hashing;
    replay_.record();
    const int hashed = write();
    digest_ = nullptr;
    signingPass_ = SigningPass::none;
    if (hashed < 0) {
        replay_.stop();
        return hashed;
    }
    first.finish();
    std::string why;
    signatureField_ = sender_.signer_->signatureField(first, composedTime(), why);
    if (signatureField_.empty()) {
        replay_.stop();
        readFailure_ = "could not sign the message: " + why;
        return -1;
    }
    signedBodyHash_ = first.bodyHash();
    DkimMessageDigest second(false);
    digest_ = &second;
    signingPass_ = SigningPass::sending;
    replay_.replay();
    const int sent = write();
    digest_ = nullptr;
    signingPass_ = SigningPass::none;
    replay_.stop();
    signatureField_.clear();
    return sent;
}

void MessageWriter::startMessage(int bodyLength) {
    MessageSender& s = sender_;
    if (s.bufferSize < 1 || s.workBuffer.size() != static_cast<std::size_t>(s.bufferSize))
        s.setBufferSize(s.bufferSize);
    s.bytesSent = 0;
    s.progressDone = 0;
    s.progressTotal = std::max(bodyLength, 0);
    if (s.bodySource_ != nullptr)
        MessageSender::addCount(s.progressTotal, static_cast<long long>(std::min<std::uint64_t>(
                                                     s.sourceLength_, INT_MAX)));
    if (s.progressTotal != 0 && signingPass_ != SigningPass::hashing) s.progress(0);
    if (s.eightBit) s.quotedPrintable = 0;
    contentError_ = 0;
    sourceError_ = 0;
    readFailure_.clear();
    digestLines_.reset();
    if (signingPass_ == SigningPass::sending) {
        if (s.verbose >= 2) trace(signatureField_.data(), signatureField_.size());
        send(signatureField_.data(), static_cast<int>(signatureField_.size()));
    }
}

int MessageWriter::finishMessage() {
    const bool whole = sourceError_ == 0 && contentError_ == 0;
    if (whole && signingPass_ == SigningPass::sending) {
        digest_->finish();
        if (digest_->bodyHash() != signedBodyHash_) {
            // What went out is not what was signed: it must not be completed.
            sourceError_ = EIO;
            readFailure_ = "could not sign the message: its text changed while it was sent";
            contentError_ = -EIO;
        }
    }
    if (sourceError_ != 0 || contentError_ < 0) return contentError_ < 0 ? contentError_ : -1;
    return 1;
}

int MessageWriter::writeHeaderBlockAndBody(const SharedString& from, const SharedString& replyTo,
                                           const SharedString& subject, const char* body,
                                           int bodyLength, const SharedString& contentBase,
                                           const SharedString& errorsTo) {
    MessageSender& s = sender_;
    if (!s.raw) {
        if (!from.empty()) sender_.writeHeaderLine("From: %s\r\n", s.addressValue(from).text());
        if (!replyTo.empty()) {
            const SharedString value = s.addressValue(replyTo);
            sender_.writeHeaderLine("Reply-To: %s\r\n", value.text());
            sender_.writeHeaderLine("Originator: %s\r\n", value.text());
            sender_.writeHeaderLine("Sender: %s\r\n", value.text());
        }
        if (!errorsTo.empty())
            sender_.writeHeaderLine("Errors-To: %s\r\n", s.addressValue(errorsTo).text());
        if (!subject.empty())
            sender_.writeHeaderLine("Subject: %s\r\n", s.headerValue(subject).text());
        if (!s.organization.empty())
            sender_.writeHeaderLine("Organization: %s\r\n", s.headerValue(s.organization).text());
        if (!s.sensitivity.empty())
            sender_.writeHeaderLine("Sensitivity: %s\r\n", s.headerValue(s.sensitivity).text());
        if (s.mime) sender_.writeHeaderLine("MIME-Version: 1.0\r\n");
        s.writeMailerHeaders();
        const Priority* priority = priorityOf(s.importance);
        if (priority != nullptr)
            sender_.writeHeaderLine("X-Priority: %d (%s)\r\n", priority->digit, priority->word);
        const SharedString& receiptTo = replyTo.empty() ? from : replyTo;
        if (s.deliveryReceipt)
            sender_.writeHeaderLine("Return-Receipt-To: %s\r\n", s.addressValue(receiptTo).text());
        if (s.readReceipt)
            sender_.writeHeaderLine("Disposition-Notification-To: %s\r\n",
                                    s.addressValue(receiptTo).text());
        if (priority != nullptr) sender_.writeHeaderLine("Importance: %s\r\n", priority->word);
        sender_.writeHeaderLine("Date: %s\r\n",
                                MessageSender::formatDate(composedTime(), s.gmtDate != 0).text());
    }

    const bool multipart = s.multipartBody();
    const bool fromSource = s.bodySource_ != nullptr;
    if (multipart) {
        if (fromSource) {
            const std::string whole = wholeSourceBody(body, bodyLength);
            if (sourceError_ == 0)
                writeMultipartBody(whole.data(),
                                   static_cast<int>(std::min<std::size_t>(whole.size(), INT_MAX)));
        } else {
            writeMultipartBody(body, bodyLength);
        }
        writePieces("\r\n\r\n", 4);
        return finishMessage();
    }
    bool quoted = false;
    if (!s.raw) {
        const bool labelled = s.mime && !s.uuencodeBody;
        // The labels come before the text: a look at it first, when they
        // depend on it.
        const TextScan scan = labelled && (!s.quotedPrintable || s.detectUtf8)
                                  ? scanBody(body, bodyLength)
                                  : TextScan();
        const MessageSender::TextEncoding encoding =
            s.textEncodingFor(scan, s.html != 0, s.quotedPrintable != 0);
        quoted = labelled && encoding == MessageSender::TextEncoding::quotedPrintable;
        writeSinglePartHeaders(contentBase, encoding, s.charsetFor(scan));
    }
    if (fromSource) {
        if (sourceError_ == 0) writeSourceBody(body, bodyLength, quoted);
    } else if (body != nullptr && bodyLength > 0) {
        writeSinglePartBody(body, bodyLength, quoted);
    }
    if (!s.wholeMessage) writePieces("\r\n\r\n", 4);
    return finishMessage();
}

void MessageWriter::writeSinglePartHeaders(const SharedString& contentBase,
                                           MessageSender::TextEncoding encoding,
                                           const SharedString& textCharset) {
    const MessageSender& s = sender_;
    if (s.mime && !s.uuencodeBody) {
        if (s.html && !contentBase.empty())
            sender_.writeHeaderLine("Content-Base: %s\r\n",
                                    MessageSender::oneLine(contentBase).text());
        sender_.writeHeaderLine("Content-Type: %s; charset=%s\r\n",
                                s.html ? "text/html" : MessageSender::oneLine(s.contentType).text(),
                                textCharset.text());
        sender_.writeHeaderLine("Content-Transfer-Encoding: %s\r\n",
                                MessageSender::encodingName(encoding));
    } else {
        sender_.writeHeaderLine("Content-Type: text/plain; charset=us-ascii\r\n");
        if (s.uuencodeBody)
            sender_.writeHeaderLine("Content-Transfer-Encoding: X-UUencode\r\n");
        else
            sender_.writeHeaderLine("Content-Transfer-Encoding: %cbit\r\n", s.eightBit ? '8' : '7');
    }
}

void MessageWriter::writeSinglePartBody(const char* body, int bodyLength, bool quoted) {
    MessageSender& s = sender_;
    const auto length = static_cast<std::size_t>(bodyLength);
    if (quoted) {
        const SharedString text = encodeQuotedPrintable(body, bodyLength, false);
        MessageSender::addCount(s.progressTotal,
                                static_cast<long long>(text.length()) - bodyLength);
        sender_.writeHeaderLine("\r\n");
        writeCountedBody(text.text(), static_cast<std::size_t>(text.length()));
    } else if (!s.raw && s.uuencodeBody) {
        const long long capacity = std::min<long long>(bodyLength * 3LL / 2, INT_MAX);
        UuEncoder encoder("noname.txt", static_cast<int>(capacity));
        encoder.encode(body, bodyLength);
        encoder.finish();
        MessageSender::addCount(s.progressTotal,
                                static_cast<long long>(encoder.size()) - bodyLength);
        sender_.writeHeaderLine("\r\n");
        writeCountedBody(encoder.data(), static_cast<std::size_t>(encoder.size()));
    } else {
        // Plain and raw text alike, with the line ends it has.
        if (!s.raw) sender_.writeHeaderLine("\r\n");
        writeCountedBody(body, length);
    }
}

void MessageWriter::writeCountedBody(const char* data, std::size_t length) {
    MessageSender& s = sender_;
    if (s.verbose >= 2) trace(data, length);
    writePieces(data, length);
    MessageSender::addCount(s.bytesSent, static_cast<long long>(length));
    MessageSender::addCount(s.progressDone, static_cast<long long>(length));
}

bool MessageWriter::readSourcePiece(std::uint64_t at, char* block, std::size_t& length) {
    const MessageSender& s = sender_;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(MessageSource::kPieceSize, s.sourceLength_ - at));
    const long long got = s.bodySource_->read(at, block, want);
    if (got > 0) {
        length = static_cast<std::size_t>(got);
        return true;
    }
    // A text that ends early or cannot be read is no whole message.
    if (sourceError_ == 0) {
        sourceError_ = got < 0 && errno != 0 ? errno : EIO;
        readFailure_ =
            std::string("could not read the message text: ") + std::strerror(sourceError_);
    }
    if (contentError_ == 0) contentError_ = -sourceError_;
    return false;
}

TextScan MessageWriter::scanBody(const char* body, int bodyLength) {
    TextScan scan;
    if (body != nullptr && bodyLength > 0) scan.add(body, static_cast<std::size_t>(bodyLength));
    if (sender_.bodySource_ == nullptr) return scan;
    const auto block = std::make_unique_for_overwrite<char[]>(MessageSource::kPieceSize);
    std::uint64_t at = 0;
    std::size_t length = 0;
    while (at < sender_.sourceLength_ && readSourcePiece(at, block.get(), length)) {
        scan.add(block.get(), length);
        at += length;
    }
    return scan;
}

void MessageWriter::writeSourceBody(const char* body, int bodyLength, bool quoted) {
    MessageSender& s = sender_;
    const std::size_t given = body != nullptr && bodyLength > 0 ? bodyLength : 0;
    if (given == 0 && s.sourceLength_ == 0) return;
    if (!s.raw && s.uuencodeBody) {
        // The uuencoder takes its input whole.
        const std::string whole = wholeSourceBody(body, bodyLength);
        if (sourceError_ == 0)
            writeSinglePartBody(whole.data(),
                                static_cast<int>(std::min<std::size_t>(whole.size(), INT_MAX)),
                                false);
        return;
    }
    if (!s.raw) sender_.writeHeaderLine("\r\n");
    QuotedPrintableEncoder encoder;
    std::string encoded;
    const auto write = [&](const char* data, std::size_t length) {
        if (!quoted) {
            writeCountedBody(data, length);
            return;
        }
        encoded.clear();
        encoder.encode(data, length, encoded);
        MessageSender::addCount(s.progressTotal, static_cast<long long>(encoded.size()) -
                                                     static_cast<long long>(length));
        writeCountedBody(encoded.data(), encoded.size());
    };
    if (given > 0) write(body, given);
    const auto block = std::make_unique_for_overwrite<char[]>(MessageSource::kPieceSize);
    std::uint64_t at = 0;
    std::size_t length = 0;
    while (at < s.sourceLength_ && !sendFailed() && readSourcePiece(at, block.get(), length)) {
        write(block.get(), length);
        at += length;
    }
    if (quoted && !sendFailed()) {
        encoded.clear();
        encoder.finish(encoded);
        MessageSender::addCount(s.progressTotal, static_cast<long long>(encoded.size()));
        writeCountedBody(encoded.data(), encoded.size());
    }
}

std::string MessageWriter::wholeSourceBody(const char* body, int bodyLength) {
    const MessageSender& s = sender_;
    std::string whole;
    if (body != nullptr && bodyLength > 0) whole.assign(body, static_cast<std::size_t>(bodyLength));
    const std::size_t start = whole.size();
    whole.resize(start + static_cast<std::size_t>(s.sourceLength_));
    std::uint64_t at = 0;
    std::size_t length = 0;
    while (at < s.sourceLength_ && readSourcePiece(at, whole.data() + start + at, length))
        at += length;
    return whole;
}

int MessageWriter::send(const char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    if (digest_ != nullptr) {
        digestText_.clear();
        digestLines_.filter(data, static_cast<std::size_t>(length), digestText_);
        digest_->add(digestText_.data(), digestText_.size());
    }
    // The hashing pass of a signed message goes nowhere else.
    if (signingPass_ == SigningPass::hashing) return length;
    out_.write(data, length);
    const int error = outputError_ ? outputError_() : 0;
    if (error >= 0) return length;
    // The first failure is kept: what follows it never arrived.
    if (contentError_ == 0) contentError_ = error;
    return error;
}

int MessageWriter::writeFormatted(bool traced, const char* format, va_list arguments) {
    MessageSender& s = sender_;
    if (s.workBuffer.empty()) s.setBufferSize(s.bufferSize);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(s.workBuffer.data(), s.workBuffer.size(), format, arguments);
    const char* text = s.workBuffer.data();
    std::string longLine;
    if (length >= 0 && static_cast<std::size_t>(length) >= s.workBuffer.size()) {
        // A value longer than the buffer is still written whole.
        longLine.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(longLine.data(), longLine.size(), format, again);
        text = longLine.data();
    }
    va_end(again);
    if (length < 0) return -1;
    // Long header lines are folded; boundary and blank lines hold other line
    // ends and pass as they are.
    std::string folded;
    if (static_cast<std::size_t>(length) > HeaderFolder::kFoldColumn + 2) {
        folded = HeaderFolder::fold(std::string_view(text, static_cast<std::size_t>(length)));
        text = folded.data();
    }
    const auto size = folded.empty() ? length : static_cast<int>(folded.size());
    if (traced && s.verbose >= 2) trace(text, static_cast<std::size_t>(size));
    const int sent = send(text, size);
    return sent < 0 ? sent : length;
}

void MessageWriter::writePieces(const char* data, std::size_t length) {
    while (length > 0 && !sendFailed()) {
        const std::size_t piece = std::min<std::size_t>(length, MessageSender::kPieceSize);
        send(data, static_cast<int>(piece));
        data += piece;
        length -= piece;
    }
}

void MessageWriter::reportProgress() {
    MessageSender& s = sender_;
    if (s.progressTotal == 0 || signingPass_ == SigningPass::hashing) return;
    s.progress(static_cast<int>(static_cast<double>(s.progressDone) * 100.0 / s.progressTotal));
}

void MessageWriter::trace(const char* data, std::size_t length) const {
    if (signingPass_ == SigningPass::hashing) return;
    std::fwrite(data, 1, length, stdout);
    std::fflush(stdout);
}

void MessageWriter::failRead(const SharedString& path, int error, const std::string& why) {
    if (error == 0) error = EIO;
    if (sourceError_ == 0) {
        sourceError_ = error;
        readFailure_ = "could not read the attachment '" + MessageSender::oneLine(path).str() +
                       "': " + (why.empty() ? std::string(std::strerror(error)) : why);
    }
    if (contentError_ == 0) contentError_ = -error;
}

int MessageWriter::writeMultipartBody(const char* body, int length) {
    const ActiveWriter active(sender_.writer_, this);
    return MimeBodyWriter(*this).writeMultipartBody(body, length);
}

int MessageWriter::writeAttachment(const SharedString& boundary, const SharedString& path,
                                   const SharedString* id) {
    const ActiveWriter active(sender_.writer_, this);
    return MimeBodyWriter(*this).writeAttachment(boundary, path, id);
}

SharedString MessageWriter::makeBoundary() {
    char text[96];
    std::snprintf(text, sizeof text, "NEXT_PART_%ld_%ld_%ld", static_cast<long>(composedTime()),
                  composedClock(), composedRandom());
    return SharedString(text);
}

std::time_t MessageWriter::composedTime() {
    return static_cast<std::time_t>(replay_.value([this] { return sender_.currentTime(); }));
}
long MessageWriter::composedClock() {
    return static_cast<long>(replay_.value([this] { return sender_.processClock(); }));
}
long MessageWriter::composedRandom() {
    return static_cast<long>(replay_.value([this] { return sender_.nextRandom(); }));
}

}  // namespace vandra
