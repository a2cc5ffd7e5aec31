/*
 * Writes a message body as nested MIME parts through a borrowed MessageSender, which holds the
 * options, the work buffer and the progress counters. writeMultipartBody settles the nesting
 * first, then writes the text parts, related objects and attachments, closing inner multiparts
 * before the outer one. writeAttachment writes the part headers and hands the open file to one of
 * three loops that read blocks into the shared work buffer, encode them and send them. The
 * encoding named in a header and the encoder that runs are chosen separately from the same flags,
 * so the two choices must change together.
 */
#include "compose/MimeBodyWriter.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "compose/Base64Encoder.h"
#include "compose/ContentTypes.h"
#include "compose/HtmlToText.h"
#include "compose/MemoryOutputStream.h"
#include "compose/MessageSender.h"
#include "compose/QuotedPrintable.h"
#include "compose/UuEncoder.h"

namespace vandra {

namespace {

// Bare line feeds become CR LF; CR LF pairs and lone carriage returns stay.
void appendWithCrLf(std::string_view text, std::string& out) {
    // The last byte is remembered within one call only: a CR LF pair split over two calls would
    // come out as CR CR LF.
    char previous = '\0';
    for (const char c : text) {
        if (c == '\n' && previous != '\r') out += '\r';
        out += c;
        previous = c;
    }
}

// A parameter value as a quoted string: a double quote or a backslash in a
// file name gets a backslash in front, so the name cannot end early.
std::string quotedValue(std::string_view value) {
    std::string out;
    // Leaves room for two escapes before the string has to grow; a"b.txt becomes a\"b.txt.
    out.reserve(value.size() + 2);
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// The result is a view into path and lives no longer than it; a path that ends in a separator
// gives an empty name.
std::string_view MimeBodyWriter::fileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int MimeBodyWriter::writeMultipartBody(const char* body, int length) {
    MessageSender& s = sender_;
    // File sizes join the total before anything is written, so that progress is measured against
    // the whole message from the first report. A file that stat cannot find adds nothing.
    for (const SharedString& path : s.attachments) {
        struct stat info {};
        if (::stat(path.text(), &info) == 0) MessageSender::addCount(s.progressTotal, info.st_size);
    }
    for (const SharedString& path : s.relatedFiles) {
        struct stat info {};
        if (::stat(path.text(), &info) == 0) MessageSender::addCount(s.progressTotal, info.st_size);
    }

    // Each nesting level needs a boundary of its own, or a reader would take an inner delimiter
    // for the end of an outer part. All three are made even when the shape uses just one.
    const SharedString outer = s.makeBoundary();
    const SharedString alternativeBoundary = s.makeBoundary();
    const SharedString related = s.makeBoundary();

    const bool withAlternative = s.html && s.alternative;
    const bool withAttachments = s.attachments.count() > 0;
    const bool withRelated = s.relatedFiles.count() > 0;
    // The multipart that holds the text versions: the inner one when attachments need a mixed
    // level around it, otherwise the outermost one, which is then itself the alternative, related
    // or mixed multipart.
    const SharedString& container =
        withAlternative && withAttachments ? alternativeBoundary : outer;

    if (withAlternative && withAttachments) {
        s.writeLine("Content-Type: multipart/mixed; boundary=\"%s\"\r\n", outer.text());
        s.writeLine("\r\n");
        // Opens the first part of the mixed level; the alternative multipart is that part, so its
        // Content-Type line follows as a part header.
        writeBoundaryLine(outer);
        s.writeLine("Content-Type: multipart/alternative; boundary=\"%s\"\r\n",
                    alternativeBoundary.text());
    } else if (withAlternative) {
        s.writeLine("Content-Type: multipart/alternative; boundary=\"%s\"\r\n", outer.text());
    } else if (withRelated) {
        s.writeLine("Content-Type: multipart/related; boundary=\"%s\"\r\n", outer.text());
    } else {
        s.writeLine("Content-Type: multipart/mixed; boundary=\"%s\"\r\n", outer.text());
    }
    s.writeLine("\r\n");

    if (body != nullptr) {
        const SharedString charset = MessageSender::oneLine(s.charset);
        // The plain text goes before the HTML because readers of multipart/alternative prefer the
        // last version they can show.
        if (withAlternative) {
            writeBoundaryLine(container);
            s.writeLine("Content-Type: text/plain; charset=%s\r\n", charset.text());
            s.writeLine("Content-Transfer-Encoding: %s\r\n\r\n", textEncoding());
            SharedString text =
                s.alternativeText.empty() ? htmlToText(body, length) : s.alternativeText;
            if (s.quotedPrintable) text = encodeQuotedPrintable(text.text(), text.length(), false);
            // The total grows by the text's final length, after any quoted-printable encoding,
            // because writeTextBody adds that same length to progressDone.
            MessageSender::addCount(s.progressTotal, text.length());
            writeTextBody(text);
            s.writeLine("\r\n");
        }

        writeBoundaryLine(container);
        // The related multipart takes the place of the HTML version inside the alternative, so
        // that the HTML and its objects count as one choice. Without an alternative, outer already
        // is the related multipart.
        if (withAlternative && withRelated) {
            s.writeLine("Content-Type: multipart/related; boundary=\"%s\"\r\n", related.text());
            s.writeLine("\r\n");
            writeBoundaryLine(related);
        }
        s.writeLine("Content-Type: %s; charset=%s\r\n",
                    s.html ? "text/html" : MessageSender::oneLine(s.contentType).text(),
                    charset.text());
        s.writeLine("Content-Transfer-Encoding: %s\r\n\r\n", textEncoding());
        if (s.quotedPrintable) {
            const SharedString text = encodeQuotedPrintable(body, length, false);
            // Just the growth is added, since writeText will count encoded characters as done: a
            // body of 100 bytes that encodes to 130 adds 30.
            MessageSender::addCount(s.progressTotal,
                                    static_cast<long long>(text.length()) - length);
            writeTextBody(text);
        } else {
            writeText(body, length);
        }
        s.reportProgress();
        s.writeLine("\r\n");

        if (withRelated) {
            const SharedString& relatedBoundary = withAlternative ? related : outer;
            auto file = s.relatedFiles.begin();
            auto id = s.relatedIds.begin();
            // Files and ids are paired by position, and the loop ends with the shorter list, so an
            // entry without a partner is not written.
            for (; file != s.relatedFiles.end() && id != s.relatedIds.end(); ++file, ++id)
                writeAttachment(relatedBoundary, *file, &*id);
            // The nested related level ends here; when outer plays that role it stays open,
            // because attachments may still follow in it.
            if (withAlternative) writeClosingLine(related);
            s.writeLine("\r\n");
        }
        if (withAlternative && withAttachments) {
            // The alternative must be closed before the first attachment, or a reader would take
            // the attachments for further versions of the text.
            writeClosingLine(alternativeBoundary);
            s.writeLine("\r\n");
        }
    }

    for (const SharedString& path : s.attachments) writeAttachment(outer, path, nullptr);

    // The caller ends the line (and the message).
    s.writeLine("\r\n--%s--", outer.text());
    s.reportProgress();
    return 1;
}

int MimeBodyWriter::writeAttachment(const SharedString& boundary, const SharedString& path,
                                    const SharedString* id) {
    MessageSender& s = sender_;
    // The stream loops read up to bufferSize bytes straight into workBuffer, so the two sizes have
    // to agree before the file is read.
    if (s.bufferSize < 1 || s.workBuffer.size() != static_cast<std::size_t>(s.bufferSize))
        s.setBufferSize(s.bufferSize);
    File file(std::fopen(path.text(), "rb"));
    if (!file) return 0;
    // A directory opens here but has no content to send.
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) return 0;

    const SharedString name = MessageSender::oneLine(SharedString(fileName(path.view())));
    const ContentTypes::Choice type =
        ContentTypes::forName(name.view(), s.binaryAttachments != 0, s.textAttachments != 0);
    const bool text = type.isText();

    writeBoundaryLine(boundary);
    const std::string quotedName = quotedValue(name.view());
    s.writeLine("Content-Type: %s; name=\"%s\"%s\r\n", type.type, quotedName.c_str(),
                type.binary ? "; type=Binary" : "");
    // With uuencodeBody set, text files skip quoted-printable as well and go out unencoded,
    // labelled 8bit or 7bit. The stream choice at the end of this method tests the same
    // conditions.
    const char* encoding;
    if (!text)
        encoding = s.uuencodeBody ? "X-UUencode" : "base64";
    else if (s.quotedPrintable && !s.uuencodeBody)
        encoding = "quoted-printable";
    else
        encoding = s.eightBit ? "8bit" : "7bit";
    s.writeLine("Content-Transfer-Encoding: %s\r\n", encoding);
    // An id such as "cid:logo1" becomes Content-ID <logo1>, the form that a cid: link in the HTML
    // refers to; any other value is written as a location. An empty id gives neither line, but the
    // part is still inline.
    if (id != nullptr && !id->empty()) {
        const SharedString value = MessageSender::oneLine(*id);
        if (value.length() >= 4 && ::strncasecmp(value.text(), "cid:", 4) == 0)
            s.writeLine("Content-ID: <%s>\r\n", value.text() + 4);
        else
            s.writeLine("Content-Location: %s\r\n", value.text());
    }
    s.writeLine("Content-Disposition: %s; filename=\"%s\"\r\n",
                id != nullptr || s.inlineAttachments ? "inline" : "attachment", quotedName.c_str());
    s.writeLine("\r\n");

    if (!text && s.uuencodeBody)
        streamUuencoded(file.get(), name.view());
    else if (!text)
        streamBase64(file.get());
    else
        streamText(file.get(), s.quotedPrintable && !s.uuencodeBody);
    s.reportProgress();
    return 1;
}

// The leading CR LF belongs to the delimiter, not to the part before it, so a file without a final
// line end still leaves the boundary at the start of a line.
void MimeBodyWriter::writeBoundaryLine(const SharedString& boundary) {
    sender_.writeLine("\r\n--%s\r\n", boundary.text());
}

void MimeBodyWriter::writeClosingLine(const SharedString& boundary) {
    sender_.writeLine("\r\n--%s--\r\n", boundary.text());
}

// Names the encoding of the body's own text parts; quoted-printable wins over eightBit, as it does
// where the text is encoded.
const char* MimeBodyWriter::textEncoding() const {
    if (sender_.quotedPrintable) return "quoted-printable";
    return sender_.eightBit ? "8bit" : "7bit";
}

void MimeBodyWriter::writeTextBody(const SharedString& text) {
    writeText(text.text(), text.length());
}

// The length given here is what counts as done, so a caller that passes encoded text has to fit
// progressTotal to it first.
void MimeBodyWriter::writeText(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    // Line ends and transparency dots are the sender's wire filter's job.
    sender_.writePieces(data, static_cast<std::size_t>(length));
    MessageSender::addCount(sender_.progressDone, length);
}

// Empties the buffer after the send so that the loops can go on filling it, and counts encoded
// bytes as sent, whereas the loops count file bytes as done.
void MimeBodyWriter::sendEncoded(MemoryOutputStream& encoded) {
    if (encoded.size() == 0) return;
    sender_.send(encoded.data(), encoded.size());
    MessageSender::addCount(sender_.bytesSent, encoded.size());
    encoded.reset();
    sender_.reportProgress();
}

void MimeBodyWriter::streamBase64(std::FILE* file) {
    const int block = sender_.bufferSize;
    char* buffer = sender_.workBuffer.data();
    MemoryOutputStream encoded(2 * block);
    // One encoder serves the whole file, because base64 padding belongs at the end of the data and
    // not after each block.
    Base64Encoder encoder(encoded, kBase64LineLength);
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(block), file);
        if (count == 0) break;
        MessageSender::addCount(sender_.progressDone, static_cast<long long>(count));
        encoder.write(buffer, static_cast<int>(count));
        if (encoded.size() >= block) sendEncoded(encoded);
        if (count < static_cast<std::size_t>(block)) break;  // end of file or a read error
    }
    // Ends the encoded text, then sends what is left, including output that never reached the
    // block threshold in the loop.
    encoder.finish();
    sendEncoded(encoded);
}

void MimeBodyWriter::streamUuencoded(std::FILE* file, std::string_view name) {
    // Whole 45-byte lines per block, so only the last line is short; a
    // buffer smaller than one line still makes progress.
    const int size = sender_.bufferSize;
    // With a buffer of 1000 bytes, 1000 / 45 gives 22 lines, so 990 bytes are read at a time.
    const int block = size >= UuEncoder::kBytesPerLine
                          ? size / UuEncoder::kBytesPerLine * UuEncoder::kBytesPerLine
                          : size;
    char* buffer = sender_.workBuffer.data();
    MemoryOutputStream encoded(2 * size);
    UuEncoder encoder(name, encoded);
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(block), file);
        if (count == 0) break;
        MessageSender::addCount(sender_.progressDone, static_cast<long long>(count));
        encoder.encode(buffer, static_cast<int>(count));
        if (encoded.size() >= size) sendEncoded(encoded);
        if (count < static_cast<std::size_t>(block)) break;
    }
    encoder.finish();
    sendEncoded(encoded);
}

void MimeBodyWriter::streamText(std::FILE* file, bool quotedPrintable) {
    const auto size = static_cast<std::size_t>(sender_.bufferSize);
    char* buffer = sender_.workBuffer.data();
    std::string out;
    std::string joined;
    bool pendingCr = false;
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, size, file);
        MessageSender::addCount(sender_.progressDone, static_cast<long long>(count));
        // An empty read does not leave the loop at once as in the other two: a CR held back from
        // the block before must still go out.
        const bool atEnd = count < size;  // end of file or a read error
        const char* data = buffer;
        std::size_t length = count;
        // The held CR goes in front of the new block, so data can be one byte longer than the
        // buffer. If no bytes follow, it is encoded alone as =0D.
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
                // The encoder starts each block at column 1, so the output line must end here too.
                // The "=" fits because the encoder leaves at most 75 characters on an open line.
                if (!atEnd && data[length - 1] != '\n') out += "=\r\n";
            }
        } else {
            out.assign(data, length);
        }
        // Nothing is sent when the block was a single CR that is now held back.
        if (!out.empty()) sender_.send(out.data(), static_cast<int>(out.size()));
        MessageSender::addCount(sender_.bytesSent, static_cast<long long>(length));
        if (length > 0) sender_.reportProgress();
        if (atEnd) break;
    }
}

}  // namespace vandra
