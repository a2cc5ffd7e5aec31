/*
 * Joins a text that brings its own header block with a sender's multipart body into one buffered
 * message. build copies the kept header lines through a LeftOutSource, then has Writer add the
 * MIME-Version line and the multipart body. Writer is a MessageSender whose output hook appends to
 * the same buffer build appends to directly, so the order of calls is the order of bytes. A false
 * result leaves its text in reason_.
 */
#include "send/PreparedMultipart.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "read/HeaderInterpreter.h"
#include "send/LeftOutSource.h"

namespace vandra {

namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

}  // namespace

// Writes what a sender would send into the buffer instead of a connection.
class PreparedMultipart::Writer : public MessageSender {
public:
    explicit Writer(ContentBuffer& buffer) : buffer_(buffer) {}
    Result login(const SharedString&, const SharedString&) override {
        return Result::committed(Result::Commit::nothingToDo);
    }

protected:
    int sendContent(const char* data, int length) override {
        if (length <= 0) return 0;
        buffer_.append(std::string_view(data, static_cast<std::size_t>(length)));
        // The size is tested after the append, so memory may pass the limit by one piece: at
        // 1048576 bytes the buffer stays in memory, one byte more moves it to a file. Header
        // pieces that build appends itself are first measured here, at the next call.
        if (!buffer_.spilled() && buffer_.size() > kMemoryLimit)
            buffer_.spill(ContentBuffer::temporaryDirectory());
        return buffer_.failed() ? -1 : length;
    }

private:
    ContentBuffer& buffer_;
};

PreparedMultipart::PreparedMultipart(const MessageSender& sender) : sender_(sender) {}

PreparedMultipart::~PreparedMultipart() = default;

bool PreparedMultipart::build(const MessageSource& text, const BatchReader& reader,
                              const std::vector<Range>& leftOut) {
    buffer_.clear();
    Writer writer(buffer_);
    writer.mime = 1;
    writer.copyCompositionOf(sender_);

    // The text's body keeps its own text type and charset.
    const std::string type = HeaderInterpreter::mediaType(reader.contentType());
    // Runs after copyCompositionOf, so that the text's own type wins over the sender's. A bare
    // "text/" has five characters and is passed over; "text/html" is taken.
    if (type.size() > 5 && type.compare(0, 5, "text/") == 0) {
        writer.contentType = SharedString(type);
        if (const auto charset = HeaderInterpreter::parameterValue(reader.contentType(), "charset");
            charset && !charset->empty()) {
            writer.charset = SharedString(*charset);
        }
    }

    // The header lines, without those left out and those the multipart
    // lines replace.
    std::vector<Range> dropped = leftOut;
    dropped.insert(dropped.end(), reader.mimeLines().begin(), reader.mimeLines().end());
    // The two lists may interleave, so they are merged into one list ordered by position.
    std::sort(dropped.begin(), dropped.end());
    const LeftOutSource header(text, reader.headerEnd(), dropped);
    const auto block = std::make_unique_for_overwrite<char[]>(MessageSource::kPieceSize);
    for (std::uint64_t at = 0; at < header.size();) {
        const long long got = header.read(at, block.get(), MessageSource::kPieceSize);
        if (got <= 0) {
            // A read of 0 before the end means the text was cut short; no errno belongs to that,
            // so EIO is reported.
            reason_ = std::string("could not read the message text: ") +
                      std::strerror(got < 0 && errno != 0 ? errno : EIO);
            return false;
        }
        buffer_.append(std::string_view(block.get(), static_cast<std::size_t>(got)));
        at += static_cast<std::uint64_t>(got);
    }

    // The body is the first part; the multipart writer takes it whole.
    const std::uint64_t bodyEnd = std::max(reader.sendLength(), reader.bodyStart());
    const std::uint64_t bodyLength = bodyEnd - reader.bodyStart();
    // writeMultipartBody takes its length as an int.
    if (bodyLength >= INT_MAX) {
        reason_ = "the message text is too large to have files attached";
        return false;
    }
    std::string body(static_cast<std::size_t>(bodyLength), '\0');
    for (std::size_t at = 0; at < body.size();) {
        const long long got =
            text.read(reader.bodyStart() + at, body.data() + at, body.size() - at);
        if (got <= 0) {
            reason_ = std::string("could not read the message text: ") +
                      std::strerror(got < 0 && errno != 0 ? errno : EIO);
            return false;
        }
        at += static_cast<std::size_t>(got);
    }
    writer.writeLine("MIME-Version: 1.0\r\n");
    writer.writeMultipartBody(body.data(), static_cast<int>(body.size()));
    buffer_.finishWriting();
    if (buffer_.failed()) {
        reason_ = std::string("could not keep the message: ") + std::strerror(buffer_.error());
        return false;
    }
    return true;
}

}  // namespace vandra
