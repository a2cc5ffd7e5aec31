// MessageParser: one pass over one received message (RFC 5322 with the MIME
// structure of RFC 2045/2046), filling the ParsedMessage fields of a reader.
//
// Lines come from a LineSource, so a socket and a file are read alike; the
// parser knows nothing of the transport. Header lines fill the named fields and the header dictionary
// (folded lines are joined: Subject without a blank, every other header with
// one). A file name comes from "filename=" of Content-Disposition or "name="
// of Content-Type, or, when the line has neither, from the extended form of
// RFC 2231 ("filename*=utf-8''...", numbered sections joined in order; its
// percent escapes undone, Latin-1 made UTF-8). Body lines are kept in the body, decoded when their
// part is quoted-printable, base64 or uuencoded. Multipart containers (mixed, alternative, related,
// digest, and every other subtype, which counts as mixed: signed, encrypted, report ...) are
// followed through nested boundaries, also when an inner closing delimiter is followed at once by
// the outer one; with extract on, every part becomes an entry of the part lists with its name, type
// and id, and one version of an alternative can be dropped (the HTML one, or with preferHtml the
// plain one). Header field names are matched in any case with blanks before and after the colon,
// and MIME values are read with RFC 2045's parameter syntax (HeaderInterpreter).
//
// With extract on, a part that is saved has the bytes that were sent: a part in 7bit, 8bit or
// binary that is not text keeps its bytes as read (CR LF included), a text part its lines with LF
// ends, and the line end before the delimiter is not part of a part that has a name (a nameless
// text part, shown as text, keeps it). An embedded message (message/rfc822) in a container is one
// part: the whole message, headers included. Without extract the body is built as always, an
// embedded message's headers read as part headers. A uuencoded block that ends without its "end"
// line keeps what it decoded.
//
// Reading (MessageLines): with exactSize the parser reads exactly the byte
// count; otherwise it reads to the end of its source (a dot-terminated
// transfer's source ends at the closing "." line, its dot-stuffing undone
// below the parser). A read result of 0 or less (end, time-out, failure)
// ends the message with what was read: a part cut short is kept as far as it
// came, and so is a uuencoded block without its "end" line. A source that
// ended at its end mark closes a part that was given a type but no data. Header lines mean what
// HeaderInterpreter says; what is kept goes where PartCollector puts it.
//
// The message is read as it arrives and nothing of it is held whole: the
// body and every part are ContentBuffers that go to temporary files beyond
// a few hundred KiB, so memory stays bounded whatever the message's size,
// and no content is ever cut. A parse that could not keep content (a full
// disk) says so in storeFailure.
//
// run always returns 1. Limits (ParserLimits): lines are read in pieces of
// 8192 bytes; containers nest at most kMaxBoundaryDepth deep; a folded header
// keeps at most kMaxHeaderLength bytes, and so do the joined To and Cc values
// (cut there); each part list holds at most kMaxParts entries; a message
// read without a byte count may hold at most kMaxMessageBytes. Input beyond a
// limit is read and dropped; a limit that drops content says so in
// droppedContent, so that the message is not taken for fully read. Traces
// (verbose 2, raw lines at 3) go to standard output with control characters
// shown as "?".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/SharedString.h"
#include "read/ContentBuffer.h"
#include "read/HeaderInterpreter.h"
#include "read/MessageLines.h"
#include "read/PartCollector.h"

namespace vandra {

class Base64Decoder;
class LineSource;
class MailboxReader;
class OutputStream;
class UuDecoder;

class MessageParser {
public:
    MessageParser(MailboxReader& reader, LineSource& source, long long byteCount,
                  int startInBody);
    ~MessageParser();
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;

    int run();

    // Decodes one quoted-printable line in place: "=" and two characters give
    // the byte of their hexadecimal value (a character that is no hexadecimal
    // digit counts as 0; when the second is "=", only "=" and the first are
    // taken); a resulting byte of 0 is left out, so a "=" before the line end
    // joins the line with the next. Characters past length count as 0. The
    // result is NUL-terminated (text needs room for length + 1 bytes); returns
    // the new length.
    static int decodeQuotedLine(char* text, int length);

private:
    void start();
    bool readLine();

    void headerLine();
    void blankLine();
    void partHeader(std::string_view line);
    void contentTypeField(std::string_view value);
    void encodingField(std::string_view value);
    bool openContainer(std::string_view value);
    void contentTypeLine(std::string_view value);
    void fileNameLine(std::string_view value);
    // Takes a plain or extended parameter as the part's file name (an empty
    // one is no name).
    void takeNameParameter(std::string_view value, std::string_view attribute);
    void takeName(const SharedString& name);
    void startContent();
    void endContent(bool atDelimiter);
    // The line is a delimiter of the innermost container (closing: its
    // closing one).
    bool onDelimiter(std::string_view line, bool& closing) const;
    void closeContainer();

    void bodyLine();
    void endBase64AtBoundary(bool closing);
    void endBase64Body();
    void endPartAtBoundary(bool closing);
    void uuLine(std::string_view line);
    void startUu(std::string_view line);
    // The block ends: its "end" line, or its part or the message ended.
    void endUu();
    void endOfData();
    void finish();

    void startPart();
    void keepLine();
    void addPart(ContentBuffer data);
    ContentBuffer takeBase64();
    void newBase64();
    void dropDecoders();
    // Moves what the uudecoder holds into the block's buffer.
    void drainUu();

    // A limit dropped content: noted in the message for its reader.
    void limitReached(const std::string& what);
    void tooManyParts();

    void trace(std::string_view text);
    void traceMore(std::string_view text);
    void traceMore(long long number);
    void flushTrace();
    void traceRaw(std::string_view text) const;

    MailboxReader& reader_;
    LineSource& source_;
    long long byteCount_;
    int startInBody_;

    MessageLines lines_;
    HeaderInterpreter headers_;
    PartCollector parts_;

    bool inBody_ = false;
    bool topHeadersDone_ = false;
    bool alternative_ = false;
    bool skipBlank_ = false;
    bool nameAllowed_ = true;
    bool quotedPrintable_ = false;
    SharedString key_;
    // After a closing delimiter, before the blank line or delimiter that
    // follows: an empty epilogue lets the outer delimiter come at once.
    bool epilogue_ = false;
    // The current part: its media type (lower case), whether it is an
    // embedded message kept whole, whether its bytes are kept as read, and
    // whether the line end before its delimiter is taken off (RFC 2046,
    // 5.1.1: that line end belongs to the delimiter). lineEnd_ is the line
    // end of the last line kept of it.
    std::string partType_;
    bool embedded_ = false;
    bool uuEncoded_ = false;
    bool verbatim_ = false;
    bool trimLineEnd_ = false;
    int lineEnd_ = 0;

    // A base64 part while it is decoded, and the sink that stores into it.
    ContentBuffer decoded_;
    std::unique_ptr<OutputStream> decodedSink_;
    std::unique_ptr<Base64Decoder> base64_;
    // A uuencoded block: its "begin" line, decoder and what it decoded.
    std::string uuBegin_;
    std::unique_ptr<UuDecoder> uu_;
    ContentBuffer uuData_;

    std::string pendingTrace_;
};

}  // namespace vandra
