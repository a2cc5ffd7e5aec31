#include "compose/MimeBodyWriter.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "codec/Base64Encoder.h"
#include "codec/MemoryOutputStream.h"
#include "codec/QuotedPrintable.h"
#include "codec/UuEncoder.h"
#include "compose/ContentTypes.h"
#include "compose/HtmlToText.h"
#include "compose/MessageSender.h"
#include "compose/MessageWriter.h"
#include "compose/MimeParameter.h"

namespace vandra {

namespace {

// Bare line feeds become CR LF; CR LF pairs and lone carriage returns stay.
void appendWithCrLf(std::string_view text, std::string& out) {
    // A line at a time: the text between line feeds is copied whole.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        out.append(text.substr(start, end - start));
        if (end == 0 || text[end - 1] != '\r') out += '\r';
        out += '\n';
    }
    out.append(text.substr(start));
}


}  // namespace

// The result is a view into path and lives no longer than it; a path that ends in a separator
// gives an empty name.
std::string_view MimeBodyWriter::fileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int MimeBodyWriter::writeMultipartBody(const char* body, int length) {
    MessageWriter& w = writer_;
    MessageSender& s = w.sender();
    for (const SharedString& path : s.attachments) {
        struct stat info {};
        if (::stat(path.text(), &info) == 0) MessageSender::addCount(s.progressTotal, info.st_size);
    }
    for (const SharedString& path : s.relatedFiles) {
        struct stat info {};
        if (::stat(path.text(), &info) == 0) MessageSender::addCount(s.progressTotal, info.st_size);
    }

    const SharedString outer = w.makeBoundary();
    const SharedString alternativeBoundary = w.makeBoundary();
    const SharedString related = w.makeBoundary();

    const bool withAlternative = s.html && s.alternative;
    const bool withAttachments = s.attachments.count() > 0;
    const bool withRelated = s.relatedFiles.count() > 0;
    const SharedString& container =
        withAlternative && withAttachments ? alternativeBoundary : outer;

    if (withAlternative && withAttachments) {
        s.writeLine("Content-Type: multipart/mixed; boundary=\"%s\"\r\n", outer.text());
        s.writeLine("\r\n");
        writeBoundaryLine(outer);
        s.writeLine("Content-Type: multipart/alternative; boundary=\"%s\"\r\n",
                    alternativeBoundary.text());
    } else if (withAlternative) {
        s.writeLine("Content-Type: multipart/alternative; boundary=\"%s\"\r\n", outer.text());
    } else if (withRelated) {
        // RFC 2387 asks for the type of the root part: the body, or without
        // one the first object.
        const std::string rootType =
            body != nullptr ? std::string(s.html ? "text/html" : MessageSender::oneLine(s.contentType).str())
                            : ContentTypes::forName(fileName(s.relatedFiles.begin()->view()),
                                                    s.binaryAttachments != 0,
                                                    s.textAttachments != 0)
                                  .type;
        s.writeLine("Content-Type: multipart/related; boundary=\"%s\"; type=\"%s\"\r\n",
                    outer.text(), rootType.c_str());
    } else {
        s.writeLine("Content-Type: multipart/mixed; boundary=\"%s\"\r\n", outer.text());
    }
    s.writeLine("\r\n");

    if (body != nullptr) {
        if (withAlternative) {
            writeBoundaryLine(container);
            SharedString text =
                s.alternativeText.empty() ? htmlToText(body, length) : s.alternativeText;
            TextScan scan;
            scan.add(text.view());
            const MessageSender::TextEncoding encoding =
                s.textEncodingFor(scan, false, s.quotedPrintable != 0);
            s.writeLine("Content-Type: text/plain; charset=%s\r\n", s.charsetFor(scan).text());
            s.writeLine("Content-Transfer-Encoding: %s\r\n\r\n",
                        MessageSender::encodingName(encoding));
            if (encoding == MessageSender::TextEncoding::quotedPrintable)
                text = encodeQuotedPrintable(text.text(), text.length(), false);
            MessageSender::addCount(s.progressTotal, text.length());
            writeTextBody(text);
            s.writeLine("\r\n");
        }

        writeBoundaryLine(container);
        if (withAlternative && withRelated) {
            s.writeLine("Content-Type: multipart/related; boundary=\"%s\"; type=\"text/html\"\r\n",
                        related.text());
            s.writeLine("\r\n");
            writeBoundaryLine(related);
        }
        TextScan scan;
        if (body != nullptr && length > 0) scan.add(body, static_cast<std::size_t>(length));
        const MessageSender::TextEncoding encoding =
            s.textEncodingFor(scan, false, s.quotedPrintable != 0);
        s.writeLine("Content-Type: %s; charset=%s\r\n",
                    s.html ? "text/html" : MessageSender::oneLine(s.contentType).text(),
                    s.charsetFor(scan).text());
        s.writeLine("Content-Transfer-Encoding: %s\r\n\r\n",
                    MessageSender::encodingName(encoding));
        if (encoding == MessageSender::TextEncoding::quotedPrintable) {
            const SharedString text = encodeQuotedPrintable(body, length, false);
            MessageSender::addCount(s.progressTotal,
                                    static_cast<long long>(text.length()) - length);
            writeTextBody(text);
        } else {
            writeText(body, length);
        }
        w.reportProgress();
        s.writeLine("\r\n");

        if (withRelated) {
            const SharedString& relatedBoundary = withAlternative ? related : outer;
            auto file = s.relatedFiles.begin();
            auto id = s.relatedIds.begin();
            for (; file != s.relatedFiles.end() && id != s.relatedIds.end(); ++file, ++id)
                if (writeAttachment(relatedBoundary, *file, &*id) < 0) return -1;
            if (withAlternative) writeClosingLine(related);
            s.writeLine("\r\n");
        }
        if (withAlternative && withAttachments) {
            writeClosingLine(alternativeBoundary);
            s.writeLine("\r\n");
        }
    }

    for (const SharedString& path : s.attachments)
        if (writeAttachment(outer, path, nullptr) < 0) return -1;

    // The caller ends the line (and the message).
    s.writeLine("\r\n--%s--", outer.text());
    w.reportProgress();
    return w.sendFailed() ? -1 : 1;
}

int MimeBodyWriter::writeAttachment(const SharedString& boundary, const SharedString& path,
                                    const SharedString* id) {
    MessageWriter& w = writer_;
    MessageSender& s = w.sender();
    if (s.bufferSize < 1 || s.workBuffer.size() != static_cast<std::size_t>(s.bufferSize))
        s.setBufferSize(s.bufferSize);
    File file(std::fopen(path.text(), "rb"));
    if (!file) return 0;
    // The file is read in blocks of the buffer size; the stream below them
    // reads ahead in larger ones, so a large file takes few system calls.
    std::setvbuf(file.get(), nullptr, _IOFBF, kReadAhead);
    if (w.sendFailed()) return -1;
    // A directory opens here but has no content to send.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) return 0;

    const SharedString name = MessageSender::oneLine(SharedString(fileName(path.view())));
    const ContentTypes::Choice type =
        ContentTypes::forName(name.view(), s.binaryAttachments != 0, s.textAttachments != 0);
    const bool text = type.isText();

    // Text that is not asked to be quoted-printable is looked at first: its
    // label must say what it holds.
    const bool quotedAsked = s.quotedPrintable && !s.uuencodeBody;
    MessageSender::TextEncoding textEncoding = MessageSender::TextEncoding::quotedPrintable;
    if (text && !quotedAsked) {
        TextScan scan;
        if (!scanFile(file.get(), path, scan)) return -1;
        textEncoding = s.textEncodingFor(scan, false, false);
    }

    writeBoundaryLine(boundary);
    // A name beyond printable ASCII goes in the RFC 2231 form, with a plain
    // name= beside it for readers that know only that.
    const SharedString nameCharset = s.charsetFor(name.view());
    const bool extendedName = MimeParameter::needsExtended(name.view());
    const std::string typeName = MimeParameter::quoted(
        "name", extendedName ? MimeParameter::fallback(name.view()) : std::string(name.view()));
    s.writeLine("Content-Type: %s; %s%s\r\n", type.type, typeName.c_str(),
                type.binary ? "; type=Binary" : "");
    const char* encoding;
    if (!text)
        encoding = s.uuencodeBody ? "X-UUencode" : "base64";
    else
        encoding = MessageSender::encodingName(textEncoding);
    s.writeLine("Content-Transfer-Encoding: %s\r\n", encoding);
    if (id != nullptr && !id->empty()) {
        const SharedString value = MessageSender::oneLine(*id);
        if (value.length() >= 4 && ::strncasecmp(value.text(), "cid:", 4) == 0)
            s.writeLine("Content-ID: <%s>\r\n", value.text() + 4);
        else
            s.writeLine("Content-Location: %s\r\n", value.text());
    }
    const std::string fileParameter =
        MimeParameter::format("filename", name.view(), nameCharset.view());
    s.writeLine("Content-Disposition: %s; %s\r\n",
                id != nullptr || s.inlineAttachments ? "inline" : "attachment",
                fileParameter.c_str());
    s.writeLine("\r\n");

    path_ = path;
    bytesRead_ = 0;
    if (!text && s.uuencodeBody)
        streamUuencoded(file.get(), name.view());
    else if (!text)
        streamBase64(file.get());
    else
        streamText(file.get(), textEncoding == MessageSender::TextEncoding::quotedPrintable);
    // The attachment is whole only when it was read to the size it had when
    // it was opened: a file cut meanwhile would go out short, as if complete.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (!w.sendFailed() && S_ISREG(info.st_mode) && bytesRead_ < size) {
        w.failRead(path, EIO,
                   "it ended after " + std::to_string(bytesRead_) + " of its " +
                       std::to_string(size) + " bytes");
    }
    w.reportProgress();
    return w.sendFailed() ? -1 : 1;
}

void MimeBodyWriter::writeBoundaryLine(const SharedString& boundary) {
    writer_.sender().writeLine("\r\n--%s\r\n", boundary.text());
}

void MimeBodyWriter::writeClosingLine(const SharedString& boundary) {
    writer_.sender().writeLine("\r\n--%s--\r\n", boundary.text());
}

bool MimeBodyWriter::readBlock(std::FILE* file, char* buffer, std::size_t size,
                               std::size_t& count) {
    count = std::fread(buffer, 1, size, file);
    bytesRead_ += count;
    if (count < size && std::ferror(file)) {
        // A file that cannot be read to its end is no whole attachment.
        writer_.failRead(path_, errno);
        return false;
    }
    return true;
}

bool MimeBodyWriter::scanFile(std::FILE* file, const SharedString& path, TextScan& scan) {
    path_ = path;
    char* buffer = writer_.sender().workBuffer.data();
    const auto size = static_cast<std::size_t>(writer_.sender().bufferSize);
    std::size_t count = 0;
    do {
        if (!readBlock(file, buffer, size, count)) return false;
        scan.add(buffer, count);
    } while (count == size);
    std::rewind(file);
    bytesRead_ = 0;
    return true;
}

void MimeBodyWriter::writeTextBody(const SharedString& text) {
    writeText(text.text(), text.length());
}

void MimeBodyWriter::writeText(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    // Line ends are made CR LF on the way to the server, not here.
    writer_.writePieces(data, static_cast<std::size_t>(length));
    MessageSender::addCount(writer_.sender().progressDone, length);
}

void MimeBodyWriter::sendEncoded(MemoryOutputStream& encoded) {
    if (encoded.size() == 0) return;
    writer_.send(encoded.data(), encoded.size());
    MessageSender::addCount(writer_.sender().bytesSent, encoded.size());
    encoded.reset();
    writer_.reportProgress();
}

void MimeBodyWriter::streamBase64(std::FILE* file) {
    const int block = writer_.sender().bufferSize;
    char* buffer = writer_.sender().workBuffer.data();
    MemoryOutputStream encoded(2 * block);
    Base64Encoder encoder(encoded, kBase64LineLength);
    for (;;) {
        std::size_t count = 0;
        if (!readBlock(file, buffer, static_cast<std::size_t>(block), count)) return;
        if (count == 0) break;
        MessageSender::addCount(writer_.sender().progressDone, static_cast<long long>(count));
        encoder.write(buffer, static_cast<int>(count));
        if (encoded.size() >= block) sendEncoded(encoded);
        if (count < static_cast<std::size_t>(block)) break;
        if (writer_.sendFailed()) return;
    }
    encoder.finish();
    sendEncoded(encoded);
}

void MimeBodyWriter::streamUuencoded(std::FILE* file, std::string_view name) {
    // Whole 45-byte lines per block, so only the last line is short; a
    // buffer smaller than one line still makes progress.
    const int size = writer_.sender().bufferSize;
    const int block = size >= UuEncoder::kBytesPerLine
                          ? size / UuEncoder::kBytesPerLine * UuEncoder::kBytesPerLine
                          : size;
    char* buffer = writer_.sender().workBuffer.data();
    MemoryOutputStream encoded(2 * size);
    UuEncoder encoder(name, encoded);
    for (;;) {
        std::size_t count = 0;
        if (!readBlock(file, buffer, static_cast<std::size_t>(block), count)) return;
        if (count == 0) break;
        MessageSender::addCount(writer_.sender().progressDone, static_cast<long long>(count));
        encoder.encode(buffer, static_cast<int>(count));
        if (encoded.size() >= size) sendEncoded(encoded);
        if (count < static_cast<std::size_t>(block)) break;
        if (writer_.sendFailed()) return;
    }
    encoder.finish();
    sendEncoded(encoded);
}

void MimeBodyWriter::streamText(std::FILE* file, bool quotedPrintable) {
    const auto size = static_cast<std::size_t>(writer_.sender().bufferSize);
    char* buffer = writer_.sender().workBuffer.data();
    std::string out;
    std::string joined;
    bool pendingCr = false;
    for (;;) {
        std::size_t count = 0;
        if (!readBlock(file, buffer, size, count)) return;
        MessageSender::addCount(writer_.sender().progressDone, static_cast<long long>(count));
        const bool atEnd = count < size;
        const char* data = buffer;
        std::size_t length = count;
        if (pendingCr) {
            joined.assign(1, '\r');
            joined.append(buffer, count);
            data = joined.data();
            length = joined.size();
            pendingCr = false;
        }
        out.clear();
        if (quotedPrintable) {
            // Each block is encoded by itself. A CR LF pair is kept in one
            // block, so that it is not sent as CR CR LF, and a block that ends
            // inside a line gets a soft break, so that lines stay within 76.
            if (!atEnd && length > 0 && data[length - 1] == '\r') {
                --length;
                pendingCr = true;
            }
            if (length > 0) {
                const SharedString encoded =
                    encodeQuotedPrintable(data, static_cast<int>(length), false);
                appendWithCrLf(encoded.view(), out);
                if (!atEnd && data[length - 1] != '\n') out += "=\r\n";
            }
        } else {
            out.assign(data, length);
        }
        if (!out.empty()) writer_.send(out.data(), static_cast<int>(out.size()));
        MessageSender::addCount(writer_.sender().bytesSent, static_cast<long long>(length));
        if (length > 0) writer_.reportProgress();
        if (atEnd || writer_.sendFailed()) break;
    }
}

}  // namespace vandra
