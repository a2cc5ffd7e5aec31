// PartCollector: where the parser puts what it keeps of one message.
//
// Kept bytes go to the current target: the message text (the body), the part
// being read, or nowhere (a part beyond the part limit). With extract on,
// every part is an entry of the five part lists of the ParsedMessage; a part
// that is recorded gets the names, types and ids it lacks (empty, or
// "application/octet-stream" for the kinds recordPart names) and its length.
//
// Memory: every buffer goes to a temporary file in the spool directory (the
// message's spoolDirectory, else TMPDIR, else /tmp) once it holds more than
// ParserLimits::kMemoryPerPart bytes, or once the buffers of the message hold
// kMemoryPerMessage bytes in memory together; store is that rule, for the
// parser's own buffers too (a base64 or uuencoded part while it is decoded).
// A recorded part that has no name and is not text (HeaderInterpreter::
// isTextLike) gets one, "attachment-N" with an extension for its type (N
// counts such names in the message from 1), so that it is saved as a file
// as other readers save it, not shown as text.
//
// A buffer that fails (a full disk) sets the message's storeFailure once,
// with the reason; the parse goes on reading, keeping nothing more there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "read/ContentBuffer.h"
#include "read/ParsedMessage.h"

namespace vandra {

class PartCollector {
public:
    explicit PartCollector(ParsedMessage& message) : message_(message) {}

    // A fresh message: the body is the target.
    void begin(bool extract);

    // Appends to buffer under the memory rule.
    void store(ContentBuffer& buffer, std::string_view data);
    // Appends to the current target.
    void keep(std::string_view data);
    // Takes the last count bytes off the part being read (the line end
    // that belongs to the delimiter after it).
    void dropTail(std::size_t count);
    // Appends a whole buffer (a decoded part) to the current target: taken
    // over when the target is empty, else copied piece by piece.
    void keepContent(ContentBuffer&& content);

    // The body from here on may become a part of its own (takeBodyTail).
    void markBodyStart();
    ContentBuffer takeBodyTail();

    // A new entry of the part lists becomes the target; false (target
    // nowhere) when the list is full.
    bool startPart();
    enum class Fill { absent, octetStream, uu };
    // Completes the entries of the parts that have no length yet; the body
    // is the target again.
    void recordPart(Fill fill = Fill::absent);
    void dropLastPart();
    // A whole part as an entry of its own; false when the list is full.
    bool addPart(ContentBuffer data);

    bool targetIsBody() const { return out_ == &message_.body; }

private:
    void spool(ContentBuffer& buffer);
    void noteFailure(const ContentBuffer& buffer);

    ParsedMessage& message_;
    std::string directory_;
    bool extract_ = false;
    ContentBuffer* out_ = nullptr;
    std::size_t bodyStart_ = 0;
    std::size_t inMemory_ = 0;
    int generatedNames_ = 0;
};

}  // namespace vandra
