#include "compose/MessageSender.h"

#include <sys/stat.h>

#include <algorithm>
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
#include "codec/OutputStream.h"
#include "codec/QuotedPrintable.h"
#include "compose/MessageWriter.h"
#include "compose/WireFilter.h"

namespace vandra {

namespace {

// Indexed by tm_wday, where 0 is Sunday. Fixed English names keep the Date line free of the
// process locale.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::once_flag firstSender;

}  // namespace

// The message text on its way into sendContent: through the wire filter
// while a message is written, as it is otherwise. Keeps the first failure.
class MessageSender::ContentStream final : public OutputStream {
public:
    ContentStream(MessageSender& sender, bool filtered)
        : sender_(sender), filtered_(filtered), filter_(!sender.noDotTerminator) {}

    int error() const { return error_; }

protected:
    void putByte(char byte) override { writeBytes(&byte, 1); }
    void writeBytes(const char* data, int length) override {
        if (error_ < 0) return;
        int sent;
        if (filtered_) {
            wire_.clear();
            filter_.filter(data, static_cast<std::size_t>(length), wire_);
            sent = sender_.sendContent(wire_.data(), static_cast<int>(wire_.size()));
        } else {
            sent = sender_.sendContent(data, length);
        }
        if (sent < 0) error_ = sent;
    }
    void flushOutput() override {}

private:
    MessageSender& sender_;
    bool filtered_;
    WireFilter filter_;
    std::string wire_;
    int error_ = 0;
};

MessageSender::MessageSender() : workBuffer(kDefaultBufferSize) {
    // The Date line needs the zone data.
    std::call_once(firstSender, [] { ::tzset(); });
}

MessageSender::~MessageSender() {
    clearAttachments(false);
}

Result MessageSender::open(const SharedString& hostList, const SharedString& serviceName) {
    hosts = hostList;
    service = serviceName;
    currentStep = "greeting";
    return settle(Result::failure(Result::Kind::notConnected, currentStep, kNotConnected));
}

int MessageSender::closeSession() {
    return 0;
}

Result MessageSender::readReply() {
    return settle(Result::failure(Result::Kind::notConnected, currentStep, kNotConnected));
}

Result MessageSender::quit() {
    currentStep = "QUIT";
    return readReply();
}

Result MessageSender::settle(Result result) {
    status = result.serverLine();
    step = result.failed() ? result.step() : currentStep;
    return result;
}

Result MessageSender::transportFailure(std::string failedStep, std::string line, int code) {
    if (code == -1) return Result::failure(Result::Kind::timedOut, std::move(failedStep), line);
    return Result::failure(Result::Kind::lost, std::move(failedStep), std::move(line),
                           code < 0 ? -code : EIO);
}

int MessageSender::sendContent(const char*, int) {
    return -ENOTCONN;
}

std::string MessageSender::writeFailureReason(int error) const {
    return std::string("could not send the message: ") + std::strerror(error < 0 ? -error : EIO);
}

int MessageSender::send(const char* data, int length) {
    if (writer_ != nullptr) return writer_->send(data, length);
    if (data == nullptr || length <= 0) return 0;
    return sendContent(data, length);
}

int MessageSender::progress(int) {
    return 0;
}

int MessageSender::writeMailerHeaders() {
    if (messageId) {
        const std::time_t when = writer_ != nullptr ? writer_->composedTime() : currentTime();
        const long clock = writer_ != nullptr ? writer_->composedClock() : processClock();
        writeHeaderLine("Message-ID: %lu.%lu@%s\r\n", static_cast<unsigned long>(when),
                        static_cast<unsigned long>(clock), oneLine(hosts).text());
    }
    if (!customHeader.empty()) {
        // The user's own header text, sent as given.
        if (verbose >= 2) {
            // Shown once, even when a signature composes the message twice.
            const auto length = static_cast<std::size_t>(customHeader.length());
            if (writer_ != nullptr) {
                writer_->trace(customHeader.text(), length);
            } else {
                std::fwrite(customHeader.text(), 1, length, stdout);
                std::fflush(stdout);
            }
        }
        send(customHeader.text(), customHeader.length());
    } else {
        writeHeaderLine("X-Mailer: VANDRA (%s %s)\r\n", "May 31 2000", "09:43:07");
    }
    return 1;
}

Result MessageSender::messageFailure(const MessageWriter& writer, int written) const {
    // The message's own text or files that could not be read to their end
    // (with the errno of the read), its signature, else the output.
    if (!writer.failure().empty()) {
        return written < -1 ? Result::failure(Result::Kind::incomplete, currentStep,
                                              writer.failure(), -written)
                            : Result::failure(Result::Kind::local, currentStep, writer.failure());
    }
    return transportFailure(currentStep, writeFailureReason(written), written);
}

const char* MessageSender::sentNote() const {
    return multipartBody() ? "data sent1" : "data sent2";
}

template <class Write>
Result MessageSender::compose(const Write& write) {
    ContentStream stream(*this, true);
    MessageWriter writer(*this, stream, [&stream] { return stream.error(); });
    const char* note = sentNote();
    const int written = write(writer);
    currentStep = "end of data";
    if (written < 0) return settle(messageFailure(writer, written));
    if (verbose >= 1) {
        std::printf("%s\n", note);
        std::fflush(stdout);
    }
    writer.reportProgress();
    return settle(Result::committed(Result::Commit::readToSize));
}

bool MessageSender::multipartBody() const {
    return mime && ((html && alternative) || attachments.count() > 0 || relatedFiles.count() > 0);
}

Result MessageSender::sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                      const SharedString& to, const SharedString& subject,
                                      const char* body, int bodyLength,
                                      const SharedString& contentBase, const SharedString& cc,
                                      const SharedString&, const SharedString& errorsTo) {
    return compose([&](MessageWriter& writer) {
        return writer.writeWithStrings(from, replyTo, to, subject, body, bodyLength, contentBase,
                                       cc, errorsTo);
    });
}

Result MessageSender::sendWithLists(const SharedString& from, const SharedString& replyTo,
                                    const PointerQueue<SharedString>& to,
                                    const SharedString& subject, const char* body, int bodyLength,
                                    const SharedString& contentBase,
                                    const PointerQueue<SharedString>& cc,
                                    const PointerQueue<SharedString>&,
                                    const SharedString& errorsTo) {
    return compose([&](MessageWriter& writer) {
        return writer.writeWithLists(from, replyTo, to, subject, body, bodyLength, contentBase, cc,
                                     errorsTo);
    });
}

int MessageSender::writeMultipartBody(const char* body, int length) {
    if (writer_ != nullptr) return writer_->writeMultipartBody(body, length);
    ContentStream stream(*this, false);
    MessageWriter writer(*this, stream, [&stream] { return stream.error(); });
    return writer.writeMultipartBody(body, length);
}

int MessageSender::writeAttachment(const SharedString& boundary, const SharedString& path,
                                   const SharedString* id) {
    if (writer_ != nullptr) return writer_->writeAttachment(boundary, path, id);
    ContentStream stream(*this, false);
    MessageWriter writer(*this, stream, [&stream] { return stream.error(); });
    return writer.writeAttachment(boundary, path, id);
}

// Differs from writeLine in that the text is traced at verbose 2. Values belong in the arguments
// and not in format, where a "%" would be interpreted.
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
    if (writer_ != nullptr) return writer_->writeFormatted(traced, format, arguments);
    ContentStream stream(*this, false);
    MessageWriter writer(*this, stream, [&stream] { return stream.error(); });
    return writer.writeFormatted(traced, format, arguments);
}

// Keeps the pointer alone, so the source must stay alive until the message is sent. A null source
// turns the feature off and forces the length to 0.
void MessageSender::setBodySource(const MessageSource* source, std::uint64_t length) {
    bodySource_ = source;
    sourceLength_ = source != nullptr ? length : 0;
}

// Adds in 64 bits and clamps, so a very long message pins the counter at INT_MAX instead of
// overflowing.
void MessageSender::addCount(int& counter, long long amount) {
    const long long sum = static_cast<long long>(counter) + amount;
    counter = static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

// Each CR and LF becomes a blank of its own, so a CR LF leaves two. A value without either is
// returned as it is.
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
    // Puts hours and minutes side by side as decimal digits: 19800 seconds give 5 * 100 + 30 =
    // 530, printed as "+0530". The sign is kept apart so that the divisions work on a positive
    // number.
    const auto hhmm = static_cast<unsigned>(magnitude / 3600 * 100 + magnitude % 3600 / 60);
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %s%04u",
                  kDayNames[parts.tm_wday % 7], parts.tm_mday, kMonthNames[parts.tm_mon % 12],
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  offset < 0 ? "-" : "+", hhmm);
    return SharedString(text);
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
    // Covers the draw, which changes the generator's state; the statics above are initialised
    // thread-safely by the language.
    const std::lock_guard<std::mutex> lock(guard);
    return draw(generator);
}

// An empty value keeps the present setting, so it cannot be used to clear it. The three setters
// below do the same.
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

// At least one byte is kept so that vsnprintf has room for its NUL. A small buffer loses nothing,
// as longer lines are formatted in a string of their own.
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
    // Files are removed before the lists are cleared, since the lists hold their paths. A file
    // that cannot be removed is passed over silently.
    if (deleteFiles) {
        for (const SharedString& path : attachments) std::remove(path.text());
        for (const SharedString& path : relatedFiles) std::remove(path.text());
    }
    attachments.clear();
    relatedFiles.clear();
    relatedIds.clear();
}

}  // namespace vandra
