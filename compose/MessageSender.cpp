#include "compose/MessageSender.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>

#include "base/Text.h"
#include "codec/IdnAddress.h"
#include "codec/QuotedPrintable.h"
#include "codec/QuotedPrintableEncoder.h"
#include "codec/UuEncoder.h"
#include "compose/DkimMessageDigest.h"
#include "compose/DkimSigner.h"
#include "compose/HeaderFolder.h"
#include "compose/MimeBodyWriter.h"
#include "compose/WireFilter.h"

namespace vandra {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::once_flag firstSender;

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


// Writes the recipient lines of one comma-separated value. A display name in
// double quotes may hold commas; entries that are empty or begin with a
// backslash are left out. In news mode the entries are collected instead.
struct NewsGroups {
    std::string line;
    int count = 0;
};

void writeRecipients(MessageSender& sender, const SharedString& value, const char* label,
                     NewsGroups* news) {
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
            if (news->count++ > 0) news->line += ',';
            news->line += entry;
            continue;
        }
        const SharedString text = sender.addressValue(SharedString(entry));
        if (written++ == 0)
            sender.writeHeaderLine("%s: %s%s\r\n", label, text.text(), more ? "," : "");
        else
            sender.writeHeaderLine("\t%s%s\r\n", text.text(), more ? "," : "");
    }
}

}  // namespace

MessageSender::MessageSender() : workBuffer(kDefaultBufferSize) {
    setTimeout(startingTimeout(kTimeoutSeconds));
    // The Date line needs the zone data.
    std::call_once(firstSender, [] { ::tzset(); });
}

MessageSender::~MessageSender() {
    // Only the base's goodbye can run here: the protocol part is already gone.
    MessageSender::closeSession();
    clearAttachments(false);
}

int MessageSender::closeSession() {
    // A server that never said a word gets no goodbye: waiting for its answer
    // would only add another full wait to the one that already failed.
    if (isConnected() && heardFromServer_) quit();
    return close();
}

int MessageSender::open(const SharedString& hostList, const SharedString& serviceName) {
    hosts = hostList;
    service = serviceName;
    setImplicitTls(useSsl != 0);
    const int result = openFirstHost();
    if (result < 0 && useSsl && !lastTlsError().empty())
        status = "TLS failed: " + lastTlsError().str();
    return result;
}

int MessageSender::openFirstHost() {
    std::string_view rest = hosts.view();
    for (;;) {
        const std::size_t end = rest.find_first_of(", ");
        // connect says goodbye to an earlier server first, by these fields.
        const int result = connect(SharedString(rest.substr(0, end)), service);
        heardFromServer_ = false;
        step = "greeting";
        if (result > 0) {
            // The introduction of a firewall or proxy goes out before the
            // greeting is read, and never through a collecting send.
            if (!preamble.empty()) Connection::send(preamble.text(), preamble.length());
            return readReply();
        }
        const std::size_t next =
            end == std::string_view::npos ? end : rest.find_first_not_of(", ", end);
        if (next == std::string_view::npos) return result;
        rest.remove_prefix(next);
    }
}

int MessageSender::readReplyLine() {
    return readReplyLines(Exchange::Rule::oneLine, {});
}

int MessageSender::readReplyLines(Exchange::Rule rule, const Exchange::Limits& limits,
                                  const Exchange::LineSink& each) {
    // One-second waits, no more of them than the connection's time-out allows.
    const int waits = timeout() > 0 ? std::min(kReplyWaits, timeout()) : kReplyWaits;
    exchange_.tracing = verbose >= 1;
    const int got = exchange_.readReply(rule, kStatusSize - 1, waits, limits, each);
    using Kind = Exchange::Failure::Kind;
    const Kind failure = exchange_.failure().kind;
    if (got > 0 || failure == Kind::endlessLine || failure == Kind::tooLong) heardFromServer_ = true;
    // A line that never ended: its start is all the caller can be shown.
    status = got > 0 || failure == Kind::endlessLine ? exchange_.line() : exchange_.failure().reason;
    if (failure == Kind::tooLong) status = "reply of too many lines";
    return got;
}

int MessageSender::sendCommand(const Command& command) {
    exchange_.tracing = verbose >= 1;
    const int sent = exchange_.send(command);
    if (sent < 0) status = exchange_.failure().reason;
    return sent;
}

std::string MessageSender::writeFailureReason(int error) const {
    return exchange_.writeFailure(error);
}

int MessageSender::replyClass() const {
    const char first = status.empty() ? '\0' : status.front();
    if (first < '0' || first > '9') return 0;
    return first <= '3' ? 1 : -1;
}

int MessageSender::readReply() {
    const int got = readReplyLine();
    if (got < 0) return got;
    // A line without a reply code is no answer at all (another service on
    // the port, or a broken server): never a success.
    return replyClass() == 0 ? -1 : replyClass();
}

int MessageSender::quit() {
    step = "QUIT";
    if (sendCommand(Command("QUIT")) < 0) return -1;
    // The work is done or has failed already: the answer is waited for only
    // briefly.
    const ShorterTimeout brief(*this, kGoodbyeSeconds);
    return readReply();
}

int MessageSender::send(const char* data, int length) {
    if (!inContent_) return sendContent(data, length);
    filtered_.clear();
    if (data != nullptr && length > 0)
        wireFilter_.filter(data, static_cast<std::size_t>(length), filtered_);
    if (digest_ != nullptr) digest_->add(filtered_.data(), filtered_.size());
    // The hashing pass of a signed message goes nowhere else.
    if (signingPass_ == SigningPass::hashing) return length;
    const int sent =
        filtered_.empty() ? 0 : sendContent(filtered_.data(), static_cast<int>(filtered_.size()));
    // The first failure is kept: what follows it never reached the server.
    if (sent < 0 && contentError_ == 0) contentError_ = sent;
    return sent < 0 ? sent : length;
}

int MessageSender::sendContent(const char* data, int length) {
    return Connection::send(data, length);
}

int MessageSender::progress(int) {
    return 0;
}

int MessageSender::writeMailerHeaders() {
    if (messageId) {
        writeHeaderLine("Message-ID: %lu.%lu@%s\r\n", static_cast<unsigned long>(composedTime()),
                        static_cast<unsigned long>(composedClock()), oneLine(hosts).text());
    }
    if (!customHeader.empty()) {
        // The user's own header text, sent as given.
        if (verbose >= 2)
            trace(customHeader.text(), static_cast<std::size_t>(customHeader.length()));
        send(customHeader.text(), customHeader.length());
    } else {
        writeHeaderLine("X-Mailer: VANDRA (%s %s)\r\n", "May 31 2000", "09:43:07");
    }
    return 1;
}

int MessageSender::sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                   const SharedString& to, const SharedString& subject,
                                   const char* body, int bodyLength,
                                   const SharedString& contentBase, const SharedString& cc,
                                   const SharedString&, const SharedString& errorsTo) {
    const auto compose = [&] {
        startMessage(bodyLength);
        if (!raw) {
            if (newsMode) {
                NewsGroups news;
                writeRecipients(*this, to, "To", &news);
                writeRecipients(*this, cc, "Cc", &news);
                if (news.count > 0) writeHeaderLine("Newsgroups: %s\r\n", news.line.c_str());
            } else {
                // A hidden list still shows a lone recipient.
                if (!hideRecipients || to.view().find(',') == std::string_view::npos)
                    writeRecipients(*this, to, "To", nullptr);
                writeRecipients(*this, cc, "Cc", nullptr);
            }
        }
        return writeHeaderBlockAndBody(from, replyTo, subject, body, bodyLength, contentBase,
                                       errorsTo);
    };
    return signer_ == nullptr ? compose() : sendSigned(compose);
}

int MessageSender::sendWithLists(const SharedString& from, const SharedString& replyTo,
                                 const PointerQueue<SharedString>& to, const SharedString& subject,
                                 const char* body, int bodyLength, const SharedString& contentBase,
                                 const PointerQueue<SharedString>& cc,
                                 const PointerQueue<SharedString>&, const SharedString& errorsTo) {
    const auto compose = [&] {
        startMessage(bodyLength);
        for (const SharedString& address : to)
            writeHeaderLine("To: %s\r\n", addressValue(address).text());
        for (const SharedString& address : cc)
            writeHeaderLine("Cc: %s\r\n", addressValue(address).text());
        return writeHeaderBlockAndBody(from, replyTo, subject, body, bodyLength, contentBase,
                                       errorsTo);
    };
    return signer_ == nullptr ? compose() : sendSigned(compose);
}

int MessageSender::sendSigned(const std::function<int()>& compose) {
    DkimMessageDigest first(!noDotTerminator);
    digest_ = &first;
    signingPass_ = SigningPass::hashing;
    replay_.record();
    const int hashed = compose();
    digest_ = nullptr;
    signingPass_ = SigningPass::none;
    if (hashed < 0) {
        replay_.stop();
        return hashed;
    }
    first.finish();
    std::string why;
    signatureField_ = signer_->signatureField(first, composedTime(), why);
    if (signatureField_.empty()) {
        replay_.stop();
        status = "could not sign the message: " + why;
        // The server may be waiting inside the data: only closing makes it
        // drop what it has, as after any failure there.
        if (!noDotTerminator) close();
        return -1;
    }
    signedBodyHash_ = first.bodyHash();
    DkimMessageDigest second(!noDotTerminator);
    digest_ = &second;
    signingPass_ = SigningPass::sending;
    replay_.replay();
    const int sent = compose();
    digest_ = nullptr;
    signingPass_ = SigningPass::none;
    replay_.stop();
    signatureField_.clear();
    return sent;
}

void MessageSender::startMessage(int bodyLength) {
    if (bufferSize < 1 || workBuffer.size() != static_cast<std::size_t>(bufferSize))
        setBufferSize(bufferSize);
    bytesSent = 0;
    progressDone = 0;
    progressTotal = std::max(bodyLength, 0);
    if (bodySource_ != nullptr)
        addCount(progressTotal,
                 static_cast<long long>(std::min<std::uint64_t>(sourceLength_, INT_MAX)));
    if (progressTotal != 0 && signingPass_ != SigningPass::hashing) progress(0);
    if (eightBit) quotedPrintable = 0;
    // From here to the end line every byte goes through one filter: CR LF
    // line ends and transparency dots for headers and body alike.
    wireFilter_ = WireFilter(!noDotTerminator);
    contentError_ = 0;
    sourceError_ = 0;
    readFailure_.clear();
    inContent_ = true;
    if (signingPass_ == SigningPass::sending) {
        if (verbose >= 2) trace(signatureField_.data(), signatureField_.size());
        send(signatureField_.data(), static_cast<int>(signatureField_.size()));
    }
}

int MessageSender::writeHeaderBlockAndBody(const SharedString& from, const SharedString& replyTo,
                                           const SharedString& subject, const char* body,
                                           int bodyLength, const SharedString& contentBase,
                                           const SharedString& errorsTo) {
    if (!raw) {
        if (!from.empty()) writeHeaderLine("From: %s\r\n", addressValue(from).text());
        if (!replyTo.empty()) {
            const SharedString value = addressValue(replyTo);
            writeHeaderLine("Reply-To: %s\r\n", value.text());
            writeHeaderLine("Originator: %s\r\n", value.text());
            writeHeaderLine("Sender: %s\r\n", value.text());
        }
        if (!errorsTo.empty()) writeHeaderLine("Errors-To: %s\r\n", addressValue(errorsTo).text());
        if (!subject.empty()) writeHeaderLine("Subject: %s\r\n", headerValue(subject).text());
        if (!organization.empty())
            writeHeaderLine("Organization: %s\r\n", headerValue(organization).text());
        if (!sensitivity.empty())
            writeHeaderLine("Sensitivity: %s\r\n", headerValue(sensitivity).text());
        if (mime) writeHeaderLine("MIME-Version: 1.0\r\n");
        writeMailerHeaders();
        const Priority* priority = priorityOf(importance);
        if (priority != nullptr)
            writeHeaderLine("X-Priority: %d (%s)\r\n", priority->digit, priority->word);
        const SharedString& receiptTo = replyTo.empty() ? from : replyTo;
        if (deliveryReceipt)
            writeHeaderLine("Return-Receipt-To: %s\r\n", addressValue(receiptTo).text());
        if (readReceipt)
            writeHeaderLine("Disposition-Notification-To: %s\r\n", addressValue(receiptTo).text());
        if (priority != nullptr) writeHeaderLine("Importance: %s\r\n", priority->word);
        writeHeaderLine("Date: %s\r\n", formatDate(composedTime(), gmtDate != 0).text());
    }

    const bool multipart =
        mime && ((html && alternative) || attachments.count() > 0 || relatedFiles.count() > 0);
    const bool fromSource = bodySource_ != nullptr;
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
        return endMessage("data sent1");
    }
    bool quoted = false;
    if (!raw) {
        const bool labelled = mime && !uuencodeBody;
        // The labels come before the text: a look at it first, when they
        // depend on it.
        const TextScan scan =
            labelled && (!quotedPrintable || detectUtf8) ? scanBody(body, bodyLength) : TextScan();
        const TextEncoding encoding = textEncodingFor(scan, html != 0, quotedPrintable != 0);
        quoted = labelled && encoding == TextEncoding::quotedPrintable;
        writeSinglePartHeaders(contentBase, encoding, charsetFor(scan));
    }
    if (fromSource) {
        if (sourceError_ == 0) writeSourceBody(body, bodyLength, quoted);
    } else if (body != nullptr && bodyLength > 0) {
        writeSinglePartBody(body, bodyLength, quoted);
    }
    writePieces("\r\n\r\n", 4);
    return endMessage("data sent2");
}

void MessageSender::writeSinglePartHeaders(const SharedString& contentBase,
                                           TextEncoding encoding,
                                           const SharedString& textCharset) {
    if (mime && !uuencodeBody) {
        if (html && !contentBase.empty())
            writeHeaderLine("Content-Base: %s\r\n", oneLine(contentBase).text());
        writeHeaderLine("Content-Type: %s; charset=%s\r\n",
                        html ? "text/html" : oneLine(contentType).text(), textCharset.text());
        writeHeaderLine("Content-Transfer-Encoding: %s\r\n", encodingName(encoding));
    } else {
        writeHeaderLine("Content-Type: text/plain; charset=us-ascii\r\n");
        if (uuencodeBody)
            writeHeaderLine("Content-Transfer-Encoding: X-UUencode\r\n");
        else
            writeHeaderLine("Content-Transfer-Encoding: %cbit\r\n", eightBit ? '8' : '7');
    }
}

void MessageSender::writeSinglePartBody(const char* body, int bodyLength, bool quoted) {
    const auto length = static_cast<std::size_t>(bodyLength);
    if (quoted) {
        const SharedString text = encodeQuotedPrintable(body, bodyLength, false);
        addCount(progressTotal, static_cast<long long>(text.length()) - bodyLength);
        writeHeaderLine("\r\n");
        writeCountedBody(text.text(), static_cast<std::size_t>(text.length()));
    } else if (!raw && uuencodeBody) {
        const long long capacity = std::min<long long>(bodyLength * 3LL / 2, INT_MAX);
        UuEncoder encoder("noname.txt", static_cast<int>(capacity));
        encoder.encode(body, bodyLength);
        encoder.finish();
        addCount(progressTotal, static_cast<long long>(encoder.size()) - bodyLength);
        writeHeaderLine("\r\n");
        writeCountedBody(encoder.data(), static_cast<std::size_t>(encoder.size()));
    } else {
        // Plain and raw text alike; the wire filter doubles the dots.
        if (!raw) writeHeaderLine("\r\n");
        writeCountedBody(body, length);
    }
}

void MessageSender::writeCountedBody(const char* data, std::size_t length) {
    if (verbose >= 2) trace(data, length);
    writePieces(data, length);
    addCount(bytesSent, static_cast<long long>(length));
    addCount(progressDone, static_cast<long long>(length));
}

bool MessageSender::readSourcePiece(std::uint64_t at, char* block, std::size_t& length) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(MessageSource::kPieceSize, sourceLength_ - at));
    const long long got = bodySource_->read(at, block, want);
    if (got > 0) {
        length = static_cast<std::size_t>(got);
        return true;
    }
    // A text that ends early or cannot be read is no whole message.
    if (sourceError_ == 0) {
        sourceError_ = got < 0 && errno != 0 ? errno : EIO;
        readFailure_ = std::string("could not read the message text: ") + std::strerror(sourceError_);
    }
    if (contentError_ == 0) contentError_ = -sourceError_;
    return false;
}

TextScan MessageSender::scanBody(const char* body, int bodyLength) {
    TextScan scan;
    if (body != nullptr && bodyLength > 0) scan.add(body, static_cast<std::size_t>(bodyLength));
    if (bodySource_ == nullptr) return scan;
    const auto block = std::make_unique_for_overwrite<char[]>(MessageSource::kPieceSize);
    std::uint64_t at = 0;
    std::size_t length = 0;
    while (at < sourceLength_ && readSourcePiece(at, block.get(), length)) {
        scan.add(block.get(), length);
        at += length;
    }
    return scan;
}

void MessageSender::writeSourceBody(const char* body, int bodyLength, bool quoted) {
    const std::size_t given = body != nullptr && bodyLength > 0 ? bodyLength : 0;
    if (given == 0 && sourceLength_ == 0) return;
    if (!raw && uuencodeBody) {
        // The uuencoder takes its input whole.
        const std::string whole = wholeSourceBody(body, bodyLength);
        if (sourceError_ == 0)
            writeSinglePartBody(whole.data(),
                                static_cast<int>(std::min<std::size_t>(whole.size(), INT_MAX)),
                                false);
        return;
    }
    if (!raw) writeHeaderLine("\r\n");
    QuotedPrintableEncoder encoder;
    std::string encoded;
    const auto write = [&](const char* data, std::size_t length) {
        if (!quoted) {
            writeCountedBody(data, length);
            return;
        }
        encoded.clear();
        encoder.encode(data, length, encoded);
        addCount(progressTotal,
                 static_cast<long long>(encoded.size()) - static_cast<long long>(length));
        writeCountedBody(encoded.data(), encoded.size());
    };
    if (given > 0) write(body, given);
    const auto block = std::make_unique_for_overwrite<char[]>(MessageSource::kPieceSize);
    std::uint64_t at = 0;
    std::size_t length = 0;
    while (at < sourceLength_ && !sendFailed() && readSourcePiece(at, block.get(), length)) {
        write(block.get(), length);
        at += length;
    }
    if (quoted && !sendFailed()) {
        encoded.clear();
        encoder.finish(encoded);
        addCount(progressTotal, static_cast<long long>(encoded.size()));
        writeCountedBody(encoded.data(), encoded.size());
    }
}

std::string MessageSender::wholeSourceBody(const char* body, int bodyLength) {
    std::string whole;
    if (body != nullptr && bodyLength > 0) whole.assign(body, static_cast<std::size_t>(bodyLength));
    const std::size_t start = whole.size();
    whole.resize(start + static_cast<std::size_t>(sourceLength_));
    std::uint64_t at = 0;
    std::size_t length = 0;
    while (at < sourceLength_ && readSourcePiece(at, whole.data() + start + at, length))
        at += length;
    return whole;
}

void MessageSender::setBodySource(const MessageSource* source, std::uint64_t length) {
    bodySource_ = source;
    sourceLength_ = source != nullptr ? length : 0;
}

int MessageSender::endMessage(const char* note) {
    inContent_ = false;
    step = "end of data";
    const bool whole = sourceError_ == 0 && contentError_ == 0;
    if (whole && signingPass_ == SigningPass::hashing) return 1;
    if (whole && signingPass_ == SigningPass::sending) {
        digest_->finish();
        if (digest_->bodyHash() != signedBodyHash_) {
            // What went out is not what was signed: no end line, no delivery.
            sourceError_ = EIO;
            readFailure_ = "could not sign the message: its text changed while it was sent";
            contentError_ = -EIO;
        }
    }
    if (sourceError_ != 0 || contentError_ < 0) {
        status = sourceError_ != 0 ? readFailure_ : writeFailureReason(contentError_);
        // The server is inside the data of a message that must not be
        // delivered: only closing the connection makes it drop what it got.
        // A QUIT now would be taken for more data.
        if (!noDotTerminator) close();
        return contentError_;
    }
    if (!noDotTerminator) sendContent(".\r\n", 3);
    if (verbose >= 1) {
        std::printf("%s\n", note);
        std::fflush(stdout);
    }
    reportProgress();
    if (!noDotTerminator) return readReply();
    // No reply follows that would push buffered output out.
    flush();
    return 1;
}

int MessageSender::writeMultipartBody(const char* body, int length) {
    return MimeBodyWriter(*this).writeMultipartBody(body, length);
}

int MessageSender::writeAttachment(const SharedString& boundary, const SharedString& path,
                                   const SharedString* id) {
    return MimeBodyWriter(*this).writeAttachment(boundary, path, id);
}

int MessageSender::writeHeaderLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = writeFormatted(true, format, arguments);
    va_end(arguments);
    return result;
}

int MessageSender::writeLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = writeFormatted(false, format, arguments);
    va_end(arguments);
    return result;
}

int MessageSender::writeFormatted(bool traced, const char* format, va_list arguments) {
    if (workBuffer.empty()) setBufferSize(bufferSize);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(workBuffer.data(), workBuffer.size(), format, arguments);
    const char* text = workBuffer.data();
    std::string longLine;
    if (length >= 0 && static_cast<std::size_t>(length) >= workBuffer.size()) {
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
    if (traced && verbose >= 2) trace(text, static_cast<std::size_t>(size));
    const int sent = send(text, size);
    return sent < 0 ? sent : length;
}

void MessageSender::writePieces(const char* data, std::size_t length) {
    while (length > 0 && !sendFailed()) {
        const std::size_t piece = std::min<std::size_t>(length, kPieceSize);
        send(data, static_cast<int>(piece));
        data += piece;
        length -= piece;
    }
}

void MessageSender::reportProgress() {
    if (progressTotal == 0 || signingPass_ == SigningPass::hashing) return;
    progress(static_cast<int>(static_cast<double>(progressDone) * 100.0 / progressTotal));
}

void MessageSender::addCount(int& counter, long long amount) {
    const long long sum = static_cast<long long>(counter) + amount;
    counter = static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

void MessageSender::trace(const char* data, std::size_t length) const {
    if (signingPass_ == SigningPass::hashing) return;
    std::fwrite(data, 1, length, stdout);
    std::fflush(stdout);
}

SharedString MessageSender::oneLine(const SharedString& value) {
    std::string_view text = value.view();
    if (text.find_first_of("\r\n") == std::string_view::npos) return value;
    std::string line(text);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    return SharedString(line);
}

SharedString MessageSender::headerValue(const SharedString& value) const {
    const SharedString line = oneLine(value);
    if (utf8Headers && IdnAddress::isUtf8(line.view()) && !looksEncoded(line.view())) return line;
    return encodeHeaderWord(line, charsetFor(line.view()), quotedPrintable != 0);
}

SharedString MessageSender::charsetFor(std::string_view text) const {
    TextScan scan;
    scan.add(text);
    return charsetFor(scan);
}

SharedString MessageSender::charsetFor(const TextScan& scan) const {
    if (detectUtf8 && scan.eightBit() && scan.utf8()) return SharedString("utf-8");
    return oneLine(charset);
}

MessageSender::TextEncoding MessageSender::textEncodingFor(const TextScan& scan, bool htmlText,
                                                           bool quotedAsked) const {
    if (quotedAsked || scan.needsEncoding(takesEightBit())) return TextEncoding::quotedPrintable;
    if (scan.eightBit()) return TextEncoding::eightBit;
    return eightBit && !htmlText && takesEightBit() ? TextEncoding::eightBit
                                                    : TextEncoding::sevenBit;
}

const char* MessageSender::encodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::quotedPrintable:
            return "quoted-printable";
        case TextEncoding::eightBit:
            return "8bit";
        case TextEncoding::sevenBit:
            break;
    }
    return "7bit";
}

void MessageSender::failRead(const SharedString& path, int error) {
    if (error == 0) error = EIO;
    if (sourceError_ == 0) {
        sourceError_ = error;
        readFailure_ = "could not read the attachment '" + oneLine(path).str() +
                       "': " + std::strerror(error);
    }
    if (contentError_ == 0) contentError_ = -error;
}

SharedString MessageSender::addressValue(const SharedString& value) const {
    const SharedString line = asciiDomains
                                  ? SharedString(IdnAddress::withAsciiDomain(oneLine(value).view()))
                                  : oneLine(value);
    const std::string_view text = line.view();
    if (utf8Headers && IdnAddress::isUtf8(text) && !looksEncoded(text)) return line;
    const bool eightBit = std::any_of(text.begin(), text.end(),
                                      [](char c) { return static_cast<unsigned char>(c) > 126; });
    // A name that reads as encoded words is encoded whatever the setting.
    if (!(quotedPrintable && eightBit) && !looksEncoded(text)) return line;
    const std::size_t open = text.rfind('<');
    if (open == std::string_view::npos) return line;
    std::string_view name = text.substr(0, open);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string plain;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        // A quoted name: its escapes are undone before it is encoded.
        name = name.substr(1, name.size() - 2);
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '\\' && i + 1 < name.size()) ++i;
            plain += name[i];
        }
    } else {
        plain.assign(name);
    }
    const bool nameEightBit = std::any_of(
        plain.begin(), plain.end(), [](char c) { return static_cast<unsigned char>(c) > 126; });
    if (!(quotedPrintable && nameEightBit) && !looksEncoded(plain)) return line;
    return SharedString(encodePhrase(plain, charsetFor(plain).view()) + " " +
                        std::string(text.substr(open)));
}

SharedString MessageSender::formatDate(std::time_t when, bool gmt) {
    std::tm parts{};
    char text[64];
    if (gmt) {
        ::gmtime_r(&when, &parts);
        std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT",
                      kDayNames[parts.tm_wday % 7], parts.tm_mday, kMonthNames[parts.tm_mon % 12],
                      parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
        return SharedString(text);
    }
    ::localtime_r(&when, &parts);
    // tm_gmtoff already holds the daylight-saving hour when it is in effect.
    const long offset = parts.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    const auto hhmm = static_cast<unsigned>(magnitude / 3600 * 100 + magnitude % 3600 / 60);
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %s%04u",
                  kDayNames[parts.tm_wday % 7], parts.tm_mday, kMonthNames[parts.tm_mon % 12],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  offset < 0 ? "-" : "+", hhmm);
    return SharedString(text);
}

SharedString MessageSender::makeBoundary() {
    char text[96];
    std::snprintf(text, sizeof text, "NEXT_PART_%ld_%ld_%ld", static_cast<long>(composedTime()),
                  composedClock(), composedRandom());
    return SharedString(text);
}

std::time_t MessageSender::composedTime() {
    return static_cast<std::time_t>(replay_.value([this] { return currentTime(); }));
}
long MessageSender::composedClock() {
    return static_cast<long>(replay_.value([this] { return processClock(); }));
}
long MessageSender::composedRandom() {
    return static_cast<long>(replay_.value([this] { return nextRandom(); }));
}

std::time_t MessageSender::currentTime() const {
    return std::time(nullptr);
}
long MessageSender::processClock() const {
    return static_cast<long>(std::clock());
}
long MessageSender::nextRandom() {
    // One generator for the process, seeded once; senders may run in threads.
    static std::mutex guard;
    static std::mt19937 generator{std::random_device{}()};
    static std::uniform_int_distribution<long> draw(0, 2147483647L);
    const std::lock_guard<std::mutex> lock(guard);
    return draw(generator);
}

void MessageSender::setContentType(const SharedString& value) {
    if (!value.empty()) contentType = value;
}

void MessageSender::setCharset(const SharedString& value) {
    if (!value.empty()) charset = value;
}

void MessageSender::setOrganization(const SharedString& value) {
    if (!value.empty()) organization = value;
}

void MessageSender::setSensitivity(const SharedString& value) {
    if (!value.empty()) sensitivity = value;
}

void MessageSender::setBufferSize(int size) {
    if (size < 1) size = 1;
    workBuffer.assign(static_cast<std::size_t>(size), '\0');
    bufferSize = size;
}

void MessageSender::copyCompositionOf(const MessageSender& other) {
    quotedPrintable = other.quotedPrintable;
    eightBit = other.eightBit;
    uuencodeBody = other.uuencodeBody;
    binaryAttachments = other.binaryAttachments;
    textAttachments = other.textAttachments;
    inlineAttachments = other.inlineAttachments;
    html = other.html;
    alternative = other.alternative;
    alternativeText = other.alternativeText;
    newsMode = other.newsMode;
    contentType = other.contentType;
    charset = other.charset;
    detectUtf8 = other.detectUtf8;
    setBufferSize(other.bufferSize);
    for (const SharedString& path : other.attachments) attachments.pushBack(path);
    for (const SharedString& path : other.relatedFiles) relatedFiles.pushBack(path);
    for (const SharedString& id : other.relatedIds) relatedIds.pushBack(id);
}

int MessageSender::unusableFileError(const SharedString& path) {
    struct stat info {};
    if (::stat(path.text(), &info) != 0) return errno != 0 ? errno : ENOENT;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // A FIFO or a device has no end to read to (and "-rm" must not remove it).
    return S_ISREG(info.st_mode) ? 0 : EINVAL;
}

int MessageSender::addAttachment(const SharedString& path) {
    if (unusableFileError(path) != 0) return 0;
    attachments.pushBack(path);
    return 1;
}

int MessageSender::addRelated(const SharedString& path, const SharedString& id) {
    if (unusableFileError(path) != 0) return 0;
    relatedFiles.pushBack(path);
    relatedIds.pushBack(id);
    return 1;
}

void MessageSender::clearAttachments(bool deleteFiles) {
    if (deleteFiles) {
        for (const SharedString& path : attachments) std::remove(path.text());
        for (const SharedString& path : relatedFiles) std::remove(path.text());
    }
    attachments.clear();
    relatedFiles.clear();
    relatedIds.clear();
}

}  // namespace vandra
