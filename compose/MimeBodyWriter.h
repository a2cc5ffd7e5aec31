// MimeBodyWriter: the multipart body of a message (RFC 2045, 2046, 2387, 2392).
//
// Works on a MessageWriter whose header block has just been written: writes
// the multipart Content-Type line with its boundary, the text part or parts
// (an HTML body with a plain-text alternative, or the body alone), the inline
// related objects, the attachments and the closing boundary, all onto the
// writer's stream, with the composition settings of its sender. Four shapes:
//   HTML with alternative and attachments  mixed > alternative > (text, [related > html, objects])
//   HTML with alternative                  alternative > text, [related > html, objects]
//   related objects                        related > body, objects, attachments
//   otherwise                              mixed > body, attachments
//
// Attachment files are read in blocks of the sender's bufferSize (the stream
// below reads ahead kReadAhead bytes at a time) and encoded
// straight onto the stream (base64 lines of 72, uuencode, quoted-printable
// text with CR LF line ends, or unencoded text), so memory does not grow with
// the file. File names, ids and locations are written on one line.
//
// Text parts and text attachments are labelled by what they hold
// (MessageSender::textEncodingFor, charsetFor): a text attachment that is
// not asked to be quoted-printable is read once before it is sent, and goes
// out quoted-printable when a line is over 998 bytes or its 8-bit bytes
// cannot go as they are. File names beyond printable ASCII are written in
// the RFC 2231 form (MimeParameter). A multipart/related carries the type of
// its root part (RFC 2387).
//
// An output that fails stops the writing at the next block: no more of a file
// is read, no later part is begun. A file that cannot be read to its end, or
// that ends before the size it had when it was opened (it was cut while it
// was sent), fails the message the same way (MessageWriter::failRead, "it
// ended after N of its M bytes"), so the message is never completed.
// writeMultipartBody returns 1, or -1 after such a failure.
// writeAttachment returns 0, and writes nothing, for a file that cannot be
// opened (or is a directory), -1 after a failed send or read, else 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "base/SharedString.h"
#include "compose/TextScan.h"

namespace vandra {

class MessageWriter;
class MemoryOutputStream;

class MimeBodyWriter {
public:
    static constexpr int kBase64LineLength = 72;
    // What the file stream under the blocks reads at a time.
    static constexpr std::size_t kReadAhead = 64 * 1024;

    explicit MimeBodyWriter(MessageWriter& writer) : writer_(writer) {}

    int writeMultipartBody(const char* body, int length);
    // id is null for an attachment, the related id for an inline object.
    int writeAttachment(const SharedString& boundary, const SharedString& path,
                        const SharedString* id);

    // The file name of a path: after its last "/" or "\".
    static std::string_view fileName(std::string_view path);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    void writeBoundaryLine(const SharedString& boundary);
    void writeClosingLine(const SharedString& boundary);
    // fread of one block; a read error fails the message (false).
    bool readBlock(std::FILE* file, char* buffer, std::size_t size, std::size_t& count);
    // Reads the whole file into scan, then back to its start.
    bool scanFile(std::FILE* file, const SharedString& path, TextScan& scan);
    void writeTextBody(const SharedString& text);
    void writeText(const char* data, int length);
    void sendEncoded(MemoryOutputStream& encoded);
    void streamBase64(std::FILE* file);
    void streamUuencoded(std::FILE* file, std::string_view name);
    void streamText(std::FILE* file, bool quotedPrintable);

    MessageWriter& writer_;
    // The file being read, for the report of a read error.
    SharedString path_;
    // The bytes of the file read so far in this pass over it.
    std::uint64_t bytesRead_ = 0;
};

}  // namespace vandra
