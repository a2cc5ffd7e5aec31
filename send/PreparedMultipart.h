// PreparedMultipart: a prepared message ("-t": a text with its own header
// block) that names files to attach, made into one MIME message whose
// header is the text's own.
//
// The text's header lines stay the message's header, in their order,
// without the lines given as left out (its Bcc: lines) and without its
// MIME-Version:, Content-Type: and Content-Transfer-Encoding: lines, which
// the multipart body replaces; "MIME-Version: 1.0" follows them, then the
// multipart body as the sender would write it (MimeBodyWriter, with the
// sender's composition settings and files): the text's body is its first
// part, typed as the text typed it when that is text (its charset kept),
// else as the sender's content type. Without this the sender would write
// the multipart lines first and the text's header would end up inside the
// first part.
//
// The message collects in a ContentBuffer, in memory up to kMemoryLimit
// bytes and beyond that in a private temporary file (attachments are
// encoded into it as they are read), and is read back as a MessageSource.
// build returns false when the text or the files could not be read or the
// buffer could not be written; reason() then says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/MessageSource.h"
#include "compose/MessageSender.h"
#include "read/ContentBuffer.h"
#include "read/ContentBufferSource.h"
#include "send/BatchReader.h"

namespace vandra {

class PreparedMultipart {
public:
    static constexpr std::size_t kMemoryLimit = 1024 * 1024;

    // The sender lends its composition settings and its queued files.
    explicit PreparedMultipart(const MessageSender& sender);
    ~PreparedMultipart();
    PreparedMultipart(const PreparedMultipart&) = delete;
    PreparedMultipart& operator=(const PreparedMultipart&) = delete;

    // The text read by reader (header mode), with the ranges to leave out.
    bool build(const MessageSource& text, const BatchReader& reader,
               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut);

    const MessageSource& source() const { return source_; }
    std::uint64_t size() const { return buffer_.size(); }
    const std::string& reason() const { return reason_; }

private:
    class Writer;

    const MessageSender& sender_;
    ContentBuffer buffer_;
    ContentBufferSource source_{buffer_};
    std::string reason_;
};

}  // namespace vandra
