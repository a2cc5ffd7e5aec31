// ParsedMessage: what one fetched message becomes once parsed.
//
// The named header values (RFC 5322 fields and the MIME fields of RFC 2045),
// a dictionary of all header lines, the body text and, when extraction is on,
// five parallel lists describing the decoded parts (data, length, file name,
// content type, content id). MessageParser fills it; the receive driver, the
// responders and the web pages read it through the accessors, which never
// fail: a missing value gives the default each one names.
//
// nextPart hands the parts out front first, one entry from each list; the
// returned data belongs to the caller. An empty name or id means the part had
// none. Part data and body hold the decoded bytes exactly (NULs included), in
// ContentBuffers: small ones in memory, larger ones in private temporary files
// in spoolDirectory, removed with the buffer (so at the latest when the next
// message is parsed). nextPartContent hands a part out as its buffer, to be
// written or kept without holding it in memory; nextPart as a string (for
// callers that show or quote it whole). messageText is the message text the
// parse built (the body; with raw set, every line of the message): what a
// command, a file, a relay or a responder gets.
//
// A parse that could not keep what it read (a temporary file that could not
// be created or written: a full disk, a file size limit) says so in
// storeFailure; such a message must be taken as not read at all.
#pragma once

#include <optional>
#include <string>

#include "base/PointerQueue.h"
#include "base/SharedString.h"
#include "read/ContentBuffer.h"
#include "read/HeaderDictionary.h"

namespace vandra {

class ParsedMessage {
public:
    static constexpr int kImportanceNone = 0;
    static constexpr int kImportanceHigh = 1;
    static constexpr int kImportanceLow = 2;
    static constexpr int kImportanceNormal = 3;

    ParsedMessage() = default;
    virtual ~ParsedMessage() = default;
    ParsedMessage(const ParsedMessage&) = delete;
    ParsedMessage& operator=(const ParsedMessage&) = delete;

    SharedString subjectText() const;  // "[no subject]" when empty
    SharedString toText() const;       // "[unknown]" when empty
    SharedString ccText() const;
    SharedString fromText() const;     // from, else replyTo, else "[unknown]"
    SharedString replyToText() const;  // replyTo, else from, else "[unknown]"
    SharedString dateText() const;     // "[unknown]" when empty
    SharedString partNameText() const;
    SharedString dispositionNotificationToText() const;
    SharedString sensitivityText() const;
    SharedString importanceText() const;  // "High", "Low", "Normal" or empty
    // The type of contentType without its parameters, or "text/plain".
    SharedString mainType() const;
    SharedString bodyText() const;

    // The next part's data, or nothing when the lists are empty. Sets
    // partLength, partName, contentId, contentType and charset (the text after
    // "charset=" in the type) for it.
    std::optional<std::string> nextPart();
    std::optional<ContentBuffer> nextPartContent();
    const ContentBuffer& messageText() const { return body; }
    // Empties the five part lists and releases the body.
    void clearParts();
    // Empties every header value field (message id and references included).
    void clearHeaderFields();

    // Decoded content of each extracted part, and its length.
    PointerQueue<ContentBuffer> partData;
    PointerQueue<long long> partLengths;
    PointerQueue<SharedString> partNames;
    PointerQueue<SharedString> partTypes;
    PointerQueue<SharedString> partIds;
    HeaderDictionary headers;
    // The message text built by the parser.
    ContentBuffer body;
    // Where the parser keeps parts too large for memory (empty: TMPDIR, else
    // /tmp). An extracting caller names its target directory, so that a
    // part's file can take its name there without being copied.
    SharedString spoolDirectory;

    int importance = kImportanceNone;
    // Body length after a parse; the current part's length after nextPart.
    long long partLength = 0;
    // Sum of the lengths of the extracted parts.
    long long partTotal = 0;

    SharedString subject;
    SharedString replyTo;
    SharedString from;
    SharedString to;  // every To line, joined with ","
    SharedString cc;  // every Cc line, joined with ","
    SharedString date;
    // The type of the last Content-Type line (the parser keeps the type alone,
    // nextPart the part's whole value).
    SharedString contentType;
    SharedString wordCharset;  // charset of the last decoded encoded word
    SharedString charset;
    SharedString partName;
    SharedString dispositionNotificationTo;
    SharedString sensitivity;
    SharedString contentId;
    SharedString contentLocation;
    SharedString contentBase;
    SharedString messageId;
    SharedString references;
    // Set by a parse that met a limit and dropped content (too many parts,
    // containers nested too deep): what was dropped; empty otherwise.
    SharedString droppedContent;
    // Set by a parse that could not keep the message's content: why.
    SharedString storeFailure;
};

}  // namespace vandra
