/*
 * Takes one message line by line from its source and sorts it into the reader's header fields,
 * body and part lists. run sets up the state with start, then sends each line to headerLine or
 * bodyLine as inBody_ says; a blank line turns from headers to body, and a boundary line normally
 * turns back. key_ holds the innermost open boundary, the reader's boundaryStack those around it.
 * Content goes through a decoder or straight to parts_, which stores it. finish closes what is
 * still open, also when the input broke off.
 */
#include "read/MessageParser.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/Text.h"
#include "codec/Base64Decoder.h"
#include "codec/OutputStream.h"
#include "codec/UuDecoder.h"
#include "read/LineSource.h"
#include "read/MailboxReader.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

using Limits = ParserLimits;

// A uudecoder hands over what it holds once it holds this much.
constexpr int kUuDrainBytes = 64 * 1024;

// "x\r\n" gives 2, "x\n" gives 1, and a piece without a line feed 0.
int lineEndLength(std::string_view line) {
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') return 2;
    if (!line.empty() && line.back() == '\n') return 1;
    return 0;
}

// False when the list is full and the item was dropped.
template <typename T>
bool pushLimited(PointerQueue<T>& queue, T item) {
    if (queue.count() >= Limits::kMaxParts) return false;
    queue.pushBack(std::move(item));
    return true;
}

// What the base64 decoder writes goes into one buffer under the memory rule.
class CollectorSink final : public OutputStream {
public:
    // Both are held by reference, so the collector and the target buffer have to outlive the sink.
    CollectorSink(PartCollector& parts, ContentBuffer& target) : parts_(parts), target_(target) {}

protected:
    void putByte(char byte) override { parts_.store(target_, std::string_view(&byte, 1)); }
    void writeBytes(const char* data, int length) override {
        parts_.store(target_, std::string_view(data, static_cast<std::size_t>(length)));
    }
    void flushOutput() override {}

private:
    PartCollector& parts_;
    ContentBuffer& target_;
};

}  // namespace

// A negative count becomes 0. With exactSize set nothing is read then, and run goes from start
// straight to finish.
MessageParser::MessageParser(MailboxReader& reader, LineSource& source, long long byteCount,
                             int startInBody)
    : reader_(reader),
      source_(source),
      byteCount_(byteCount > 0 ? byteCount : 0),
      startInBody_(startInBody),
      lines_(reader, source, byteCount_),
      headers_(reader),
      parts_(reader) {}

MessageParser::~MessageParser() = default;

// Decodes in place: each escape yields at most one byte for the two or more it takes, so out never
// overtakes in. A soft line break needs no case of its own: in "abc=\n" the line feed is no hex
// digit and counts as 0, the value is 0, and nothing is written. text needs room for length + 1
// bytes, because a line without escapes keeps its length and the closing 0 goes behind it.
int MessageParser::decodeQuotedLine(char* text, int length) {
    if (text == nullptr || length <= 0) {
        if (text != nullptr) text[0] = '\0';
        return 0;
    }
    int in = 0;
    int out = 0;
    while (in < length) {
        const char c = text[in];
        if (c != '=') {
            text[out++] = c;
            ++in;
            continue;
        }
        const int first = in + 1 < length ? std::max(Text::hexValue(text[in + 1]), 0) : 0;
        int value;
        // A single digit followed by the next escape stands alone: "=A=42" gives the byte 10 and
        // then "B", where taking two digits would swallow the second "=".
        if (in + 2 < length && text[in + 2] == '=') {
            value = first;
            in += 2;
        } else {
            const int second = in + 2 < length ? std::max(Text::hexValue(text[in + 2]), 0) : 0;
            value = first * 16 + second;
            in += 3;
        }
        if (value != 0) text[out++] = static_cast<char>(value);
    }
    text[out] = '\0';
    return out;
}

// Returns 1 however the input ended; a limit that was met shows in the reader's droppedContent.
// endOfData runs just for input that ended at its mark, while finish runs in every case and so has
// to cope with both.
int MessageParser::run() {
    start();
    while (!reader_.finished && lines_.moreInput()) {
        if (!readLine()) {
            // S: .       (the transfer's end: the message came whole)
            if (source_.endMarkSeen()) endOfData();
            break;
        }
        if (inBody_) {
            bodyLine();
        } else {
            headerLine();
        }
        flushTrace();
    }
    if (lines_.tooLarge()) {
        limitReached("a message larger than " + std::to_string(Limits::kMaxMessageBytes) +
                     " bytes");
    }
    finish();
    flushTrace();
    return 1;
}

void MessageParser::start() {
    MailboxReader& r = reader_;
    r.clearParts();
    r.headers.clear();
    r.boundaryStack.clear();
    r.importance = ParsedMessage::kImportanceNone;
    // importance and the header list were reset above in every mode; kParseKeepFields spares just
    // what clearHeaderFields would reset.
    if (r.parseMode != MailboxReader::kParseKeepFields) r.clearHeaderFields();
    r.bytesRead = 0;
    r.finished = 0;
    trace("Starting nbytes = ");
    traceMore(byteCount_);

    // Collecting parts needs the split at each boundary, so extract overrides the header-only
    // mode. This comes after the kParseKeepFields test above, which would otherwise no longer see
    // that value.
    if (r.extract) r.parseMode = MailboxReader::kParseNormal;
    r.partTotal = 0;
    r.droppedContent = SharedString();
    parts_.begin(r.extract != 0);
    key_ = SharedString();
    nameAllowed_ = true;
    epilogue_ = false;
    // Clears the state of a part without cutting stored bytes, as no delimiter was met.
    endContent(false);
    if (r.base64AtStart) newBase64();
    quotedPrintable_ = r.quotedPrintableAtStart != 0;
    inBody_ = startInBody_ != 0;
    // A body fetched apart from its headers (an IMAP section) has no message
    // headers of its own: what follows is body, and "begin" blocks count.
    topHeadersDone_ = inBody_;
    if (r.verbose >= 3) {
        lines_.rawTrace = [this](std::string_view note) { traceRaw(note); };
    }
}

bool MessageParser::readLine() {
    // The mode is chosen anew for each line, before it is read. Header lines and lines for a
    // decoder come normalized; undecoded content of a part that is to be saved keeps its bytes or
    // at least gets no line feeds added.
    MessageLines::LineEnds ends = MessageLines::LineEnds::normalized;
    if (inBody_ && !uu_ && !base64_ && !quotedPrintable_) {
        if (verbatim_) {
            ends = MessageLines::LineEnds::asRead;
        } else if (trimLineEnd_) {
            ends = MessageLines::LineEnds::localText;
        }
    }
    lines_.setLineEnds(ends);
    if (!lines_.read()) return false;
    // A raw message keeps its folded header lines apart, since every line goes into the body as it
    // came.
    if (!inBody_ && !reader_.raw) lines_.joinContinuationLines();
    // A raw message kept with its own line ends is passed on verbatim (a
    // relay): its header lines keep their tabs.
    const bool verbatim = reader_.raw && reader_.keepLineEnds;
    if (!inBody_ && !verbatim) lines_.tabsToBlanks();
    return true;
}

// ---- header blocks ----

void MessageParser::headerLine() {
    MailboxReader& r = reader_;
    const std::string_view line = lines_.line();
    // After an inner container has closed, the lines up to the next delimiter of the outer one
    // arrive here, not in bodyLine, so the delimiter has to be looked for among them.
    if (epilogue_) {
        bool closing = false;
        if (onDelimiter(line, closing)) {
            endPartAtBoundary(closing);
            return;
        }
    }
    const int endLength = lineEndLength(line);
    if (!topHeadersDone_ && lines_.length() > endLength &&
        line.find(':') != std::string_view::npos) {
        r.headers.enterLine(line);
    }
    if (lines_.length() <= (r.keepLineEnds ? 2 : 1)) {
        blankLine();
        return;
    }
    // Once the message's own headers are done, messageField is no longer asked, so a part's fields
    // cannot replace those of the message. Before that, fields it does not take, such as the
    // content fields, can go on to partHeader.
    if (topHeadersDone_ || !headers_.messageField(line)) partHeader(line);
    if (r.raw) keepLine();
}

void MessageParser::blankLine() {
    MailboxReader& r = reader_;
    // Set even when an embedded message's headers follow: its fields then go to partHeader and do
    // not overwrite those of the outer message.
    topHeadersDone_ = true;
    epilogue_ = false;
    if (skipBlank_) {
        // The headers of an embedded message follow.
        skipBlank_ = false;
        trace("Clear skip");
        if (r.raw) keepLine();
        return;
    }
    trace("Start of data");
    if (r.raw) keepLine();
    inBody_ = true;
    // The body start is marked before any line is kept, and startContent runs now because type,
    // encoding and name of the part are all known only at the blank line.
    parts_.markBodyStart();
    startContent();
}

// Decides how the lines of the new content are kept. An undecoded PDF part is verbatim: bytes as
// read, last line end cut at the delimiter. A named plain text part is trimmed but not verbatim,
// so CR LF becomes LF. An unnamed text part is neither and keeps its last line end.
void MessageParser::startContent() {
    MailboxReader& r = reader_;
    const bool inPart = r.extract && !key_.empty() && !parts_.targetIsBody();
    const bool textLike = HeaderInterpreter::isTextLike(partType_);
    verbatim_ = inPart && !base64_ && !quotedPrintable_ && !uuEncoded_ && (embedded_ || !textLike);
    // A part that is saved (it has a name, or is given one) ends where its
    // delimiter's line end begins.
    trimLineEnd_ = inPart && !base64_ && (verbatim_ || !nameAllowed_ || !textLike);
    lineEnd_ = 0;
}

// The line end before a delimiter belongs to the delimiter, not to the part: a saved part whose
// last line was "x\r\n", kept as read, loses 2 bytes here. Callers do this before recordPart, so
// that the part is already cut when it is recorded.
void MessageParser::endContent(bool atDelimiter) {
    if (atDelimiter && trimLineEnd_ && lineEnd_ > 0) {
        parts_.dropTail(static_cast<std::size_t>(lineEnd_));
    }
    partType_.clear();
    embedded_ = uuEncoded_ = verbatim_ = trimLineEnd_ = false;
    lineEnd_ = 0;
}

// key_ is stored in its closing form; without its last two characters it is the delimiter between
// parts. For the boundary "b1" key_ is "--b1--": the line "--b1" matches with closing false,
// "--b1--" with closing true.
bool MessageParser::onDelimiter(std::string_view line, bool& closing) const {
    closing = false;
    if (key_.empty()) return false;
    const std::string_view key = key_.view();
    // Every key begins with "--": the first byte turns nearly every line of a
    // part away before the comparison.
    if (line.empty() || line[0] != '-' || !Text::startsWith(line, key.substr(0, key.size() - 2))) {
        return false;
    }
    closing = Text::startsWith(line, key);
    return true;
}

void MessageParser::partHeader(std::string_view line) {
    MailboxReader& r = reader_;
    if (const auto value = HeaderInterpreter::fieldValue(line, "Content-ID")) {
        const std::string_view id = HeaderInterpreter::contentId(*value);
        r.contentId = SharedString(id);
        trace("CID = ");
        traceMore(id);
        if (r.extract && !pushLimited(r.partIds, r.contentId)) tooManyParts();
        return;
    }
    if (const auto value = HeaderInterpreter::fieldValue(line, "Content-Location")) {
        r.contentLocation = SharedString(*value);
        return;
    }
    if (const auto value = HeaderInterpreter::fieldValue(line, "Content-Base")) {
        r.contentBase = SharedString(*value);
        return;
    }
    // Raw content is neither split nor decoded, so the fields that would open a container or
    // switch on a decoder are left unread.
    if (r.raw) return;

    if (const auto value = HeaderInterpreter::fieldValue(line, "Content-Type")) {
        contentTypeField(*value);
    } else if (const auto disposition =
                   HeaderInterpreter::fieldValue(line, "Content-Disposition")) {
        fileNameLine(*disposition);
    } else if (const auto encoding =
                   HeaderInterpreter::fieldValue(line, "Content-Transfer-Encoding")) {
        encodingField(*encoding);
    } else if (HeaderInterpreter::fieldValue(line, "X-pmuue")) {
        uuEncoded_ = true;
        quotedPrintable_ = false;
        dropDecoders();
        trace("UUencoded");
    }
}

void MessageParser::contentTypeField(std::string_view value) {
    MailboxReader& r = reader_;
    const std::string type = HeaderInterpreter::mediaType(value);
    // An unknown multipart subtype is mixed (RFC 2046, 5.1.7): signed and
    // encrypted mail and delivery reports carry their parts like any other.
    if (Text::startsWith(type, "multipart/")) {
        // alternative_ is set only when the container really opened; without a usable boundary no
        // delimiter would come to clear it.
        if (openContainer(value) && type == "multipart/alternative") alternative_ = true;
        return;
    }
    if (type == "message/rfc822") {
        // As an attachment the embedded message becomes the part's content, and its headers are
        // stored as body lines. Otherwise skipBlank_ makes the coming blank line keep the header
        // state, so that its headers are read as fields.
        if (r.extract && topHeadersDone_ && !key_.empty()) {
            // An attached message is saved whole, as it was sent.
            embedded_ = true;
            trace("Embedded message");
            partType_ = type;
            contentTypeLine(value);
            return;
        }
        skipBlank_ = true;
        trace("Set skip");
        return;
    }
    partType_ = type;
    contentTypeLine(value);
}

// Each branch leaves at most one of base64_ and quotedPrintable_ on, so a repeated field replaces
// the earlier choice. An unknown encoding is handled like 7bit: the lines are kept undecoded.
void MessageParser::encodingField(std::string_view value) {
    const std::string encoding = HeaderInterpreter::token(value);
    const auto is = [&encoding](std::string_view name) { return encoding == name; };
    if (is("quoted-printable")) {
        quotedPrintable_ = true;
        dropDecoders();
        trace("Quoted printable");
    } else if (is("base64")) {
        newBase64();
        quotedPrintable_ = false;
        trace("Base64 nbytes = ");
        traceMore(byteCount_);
    } else if (is("8bit") || is("8-bit")) {
        quotedPrintable_ = false;
        dropDecoders();
        trace("8-bit");
    } else if (is("7bit") || is("7-bit")) {
        quotedPrintable_ = false;
        dropDecoders();
        trace("7-bit");
    } else if (Text::startsWith(encoding, "x-uu")) {
        // Uuencoded blocks are found by their "begin" line.
        uuEncoded_ = true;
        quotedPrintable_ = false;
        dropDecoders();
        trace("UUencoded");
    } else {
        quotedPrintable_ = false;
        dropDecoders();
        trace("Unknown encoding");
    }
}

bool MessageParser::openContainer(std::string_view value) {
    MailboxReader& r = reader_;
    const std::optional<std::string> found = HeaderInterpreter::parameterValue(value, "boundary");
    // Without a boundary there is nothing to split at: "--" alone would
    // match every line that begins with two hyphens.
    if (!found || found->empty()) return false;
    const std::string_view boundary = *found;
    // key_ is the innermost container and not on the stack, so it counts as one level more.
    const int depth = r.boundaryStack.count() + (key_.empty() ? 0 : 1);
    if (depth >= Limits::kMaxBoundaryDepth) {
        limitReached("multipart containers nested more than " +
                     std::to_string(Limits::kMaxBoundaryDepth) + " deep");
        return false;
    }

    const SharedString oldKey = key_;
    // The outer key is saved before key_ is replaced; closeContainer takes it back.
    if (!key_.empty()) r.boundaryStack.pushBack(key_);
    key_ = SharedString("--") + SharedString(boundary) + "--";
    trace("key = ");
    traceMore(key_.view());
    traceMore(", extract = ");
    traceMore(r.extract);
    traceMore(", old_key = ");
    traceMore(oldKey.view());
    return true;
}

void MessageParser::contentTypeLine(std::string_view value) {
    MailboxReader& r = reader_;
    std::string_view type = value;
    std::size_t stop = 0;
    while (stop < type.size() && stop < static_cast<std::size_t>(Limits::kMaxParameterLength) &&
           type[stop] != ';' && type[stop] != '"') {
        ++stop;
    }
    // "text/plain ; charset=utf-8" leaves "text/plain" in contentType, while partTypes below gets
    // the whole value with its parameters.
    type = type.substr(0, stop);
    while (!type.empty() && Text::isSpace(type.back())) type.remove_suffix(1);
    r.contentType = r.decodeHeaderWords(SharedString(type));

    if (const std::optional<std::string> charset =
            HeaderInterpreter::parameterValue(value, "charset")) {
        r.charset = SharedString(*charset);
    }
    trace("Mime_type = '");
    traceMore(r.contentType.view());
    traceMore("', charset = '");
    traceMore(r.charset.view());
    traceMore("'");
    if (r.extract && !pushLimited(r.partTypes, r.decodeHeaderWords(SharedString(value)))) {
        tooManyParts();
    }
    takeNameParameter(value, "name");
}

// The first name found for a part wins: after name="a.pdf" in Content-Type, filename="b.pdf" in
// Content-Disposition is ignored, so one part adds one entry to partNames. The next boundary
// allows a name again.
void MessageParser::takeNameParameter(std::string_view value, std::string_view attribute) {
    if (!nameAllowed_) return;
    // The plain parameter wins where it is there; an empty one is no name.
    if (const std::optional<std::string> plain =
            HeaderInterpreter::parameterValue(value, attribute)) {
        const std::string name = HeaderInterpreter::fileName(*plain);
        if (!name.empty()) {
            trace(std::string(attribute) + " = ");
            traceMore(name);
            takeName(SharedString(name));
            return;
        }
    }
    // Names that are not plain ASCII, or long ones, come in the extended
    // form only.
    if (const std::optional<std::string> name =
            HeaderInterpreter::extendedParameter(value, attribute)) {
        if (name->empty()) return;
        trace(std::string(attribute) + "* = ");
        traceMore(*name);
        takeName(SharedString(*name));
    }
}

void MessageParser::takeName(const SharedString& name) {
    MailboxReader& r = reader_;
    if (r.extract && !pushLimited(r.partNames, MailboxReader::safeFileName(name))) tooManyParts();
    // Closed even when nothing was stored, because startContent reads this flag as "the part has a
    // name".
    nameAllowed_ = false;
}

void MessageParser::fileNameLine(std::string_view value) {
    takeNameParameter(value, "filename");
}

void MessageParser::closeContainer() {
    MailboxReader& r = reader_;
    trace("End multi-part");
    SharedString outer;
    // With the outermost container closed key_ is empty, and onDelimiter matches nothing from then
    // on.
    key_ = r.boundaryStack.popBack(outer) ? outer : SharedString();
    trace("New key = '");
    traceMore(key_.view());
    traceMore("'");
}

// ---- body ----

void MessageParser::bodyLine() {
    MailboxReader& r = reader_;
    const std::string_view line = lines_.line();
    const int length = lines_.length();
    const bool haveKey = !key_.empty();
    bool closing = false;
    const bool onBoundary = onDelimiter(line, closing);

    if (base64_) {
        if (onBoundary) {
            endBase64AtBoundary(closing);
        } else if (haveKey && length <= 2) {
            trace("here's no data! ");
        } else if (length > 2) {
            base64_->write(line.data(), length);
            // The byte count marks the last line here: run reads no more after it, and no short
            // line will come to end the body.
            if (!haveKey && r.exactSize && r.bytesRead >= byteCount_) {
                trace("End BASE64 body");
                endBase64Body();
            }
        } else {
            trace("End BASE64 part (2)");
            endBase64Body();
        }
        return;
    }
    if (onBoundary) {
        endPartAtBoundary(closing);
        return;
    }
    if (verbatim_) {
        keepLine();
        return;
    }
    if (quotedPrintable_) {
        // keepLine takes the line from lines_ again, so the new length has to be set first; the
        // view in line still has the old one.
        lines_.setLength(decodeQuotedLine(lines_.data(), length));
        keepLine();
        return;
    }
    if (uu_) {
        uuLine(line);
        return;
    }
    if (!r.raw && topHeadersDone_) {
        if (line.size() >= 12 && Text::startsWith(line, "filetime ") && Text::isDigit(line[9]) &&
            Text::isDigit(line[10]) && Text::isDigit(line[11])) {
            return;
        }
        // "begin 644 a.txt" starts a block. "begin 2024 report" stays text, because a fourth digit
        // stands where the blank has to be.
        if (line.size() >= 11 && Text::startsWith(line, "begin ") && Text::isDigit(line[6]) &&
            Text::isDigit(line[7]) && Text::isDigit(line[8]) && Text::isSpace(line[9]) &&
            !Text::isSpace(line[10])) {
            startUu(line);
            return;
        }
    }
    keepLine();
}

void MessageParser::endBase64AtBoundary(bool closing) {
    MailboxReader& r = reader_;
    trace("End BASE64 part (1)");
    // The decoder is finished before anything else, so that its last bytes are in the buffer when
    // the part is stored and recorded.
    ContentBuffer decoded = takeBase64();
    traceMore(" here0 len = ");
    traceMore(static_cast<long long>(decoded.size()));
    parts_.keepContent(std::move(decoded));
    endContent(true);
    parts_.recordPart();
    if (closing) {
        alternative_ = false;
        closeContainer();
    } else {
        startPart();
    }
    dropDecoders();
    nameAllowed_ = true;
    // Tested after closeContainer, so key_ is the outer container's: the epilogue state is needed
    // only while an outer delimiter can still come.
    epilogue_ = closing && !key_.empty();
    if (r.parseMode != MailboxReader::kParseHeaderOnly) inBody_ = false;
}

void MessageParser::endBase64Body() {
    ContentBuffer decoded = takeBase64();
    // This path is taken outside any container, where no boundary has opened a part; with extract
    // the decoded body therefore has to be added as a part of its own.
    if (reader_.extract) {
        addPart(std::move(decoded));
    } else {
        parts_.keepContent(std::move(decoded));
    }
    parts_.recordPart();
}

void MessageParser::endPartAtBoundary(bool closing) {
    MailboxReader& r = reader_;
    trace("End part");
    // A uuencoded block without its "end" line stops at the boundary, so its data still goes to
    // the part it belongs to.
    if (uu_) endUu();
    endContent(true);
    parts_.recordPart();
    const std::string_view type = r.contentType.view();
    // contentType still names the part that just ended. With text/plain followed by text/html, the
    // HTML part is dropped at the closing delimiter, or, with preferHtml, the plain part at the
    // delimiter between the two.
    if (closing && alternative_ && !r.preferHtml && Text::startsWith(type, "text/html")) {
        parts_.dropLastPart();
        traceMore(", drop HTML part");
    }
    if (!closing && alternative_ && r.preferHtml && Text::startsWith(type, "text/plain")) {
        parts_.dropLastPart();
        traceMore(", drop plain part");
    }
    if (closing) {
        alternative_ = false;
        closeContainer();
    } else {
        startPart();
    }
    // The decoding state belongs to the part that ended.
    quotedPrintable_ = false;
    nameAllowed_ = true;
    epilogue_ = closing && !key_.empty();
    // In header-only mode the body state stays, so the header lines after a delimiter are taken as
    // body.
    if (r.parseMode != MailboxReader::kParseHeaderOnly) inBody_ = false;
}

// Moves the decoded bytes to uuData_ and goes on with an empty decoder, so that a block of any
// length needs a decoder of one fixed size. The new decoder gets the same "begin" line and
// continues with the next data line.
void MessageParser::drainUu() {
    parts_.store(uuData_, std::string_view(uu_->data(), static_cast<std::size_t>(uu_->size())));
    uu_ = std::make_unique<UuDecoder>(uuBegin_, kUuDrainBytes + Limits::kLineLimit);
    uu_->doubleDots = false;
}

void MessageParser::uuLine(std::string_view line) {
    MailboxReader& r = reader_;
    // "end\n" has 4 bytes and "end\r\n" 5, so a longer data line that happens to begin with "end"
    // is still decoded.
    const int endLimit = r.keepLineEnds ? 5 : 4;
    const int length = lines_.length();
    if (Text::startsWith(line, "end") && length <= endLimit) {
        endUu();
        return;
    }
    // A line of one character and its line feed, such as the empty one before "end", carries no
    // data. The line feed is not passed on.
    if (length > 2) uu_->decodeLine(line.data(), length - 1);
    // Checked after each line: the decoder holds less than 65536 bytes before a line comes, and
    // the extra kLineLimit bytes of its buffer take what that line adds.
    if (uu_->size() >= kUuDrainBytes) drainUu();
}

void MessageParser::endUu() {
    MailboxReader& r = reader_;
    drainUu();
    ContentBuffer decoded = std::move(uuData_);
    // A moved-from buffer is in no state to rely on, so it is cleared before the next block writes
    // to it.
    uuData_.clear();
    trace("end UUdecode data: (");
    traceMore(static_cast<long long>(decoded.size()));
    traceMore(") ");
    // Outside a container the block becomes a part of its own, for which startUu stored the name.
    // Inside one it is content of the current part.
    if (r.extract && key_.empty()) {
        addPart(std::move(decoded));
    } else {
        parts_.keepContent(std::move(decoded));
    }
    if (r.extract) parts_.recordPart(PartCollector::Fill::uu);
    uu_.reset();
    // The last thing stored is now decoded data and not a text line, so endContent must not cut a
    // line end from it.
    lineEnd_ = 0;
}

void MessageParser::startUu(std::string_view line) {
    MailboxReader& r = reader_;
    // "%*s %d %255[^ \r\n]"
    std::size_t at = 5;  // past "begin"
    while (at < line.size() && Text::isSpace(line[at])) ++at;
    while (at < line.size() && Text::isDigit(line[at])) ++at;
    while (at < line.size() && Text::isSpace(line[at])) ++at;
    // For "begin 644 a.txt\n" at is 10 and stop 15, which gives "a.txt". A name with a blank in it
    // ends at that blank.
    std::size_t stop = at;
    while (stop < line.size() &&
           stop - at < static_cast<std::size_t>(Limits::kMaxParameterLength) && line[stop] != ' ' &&
           line[stop] != '\r' && line[stop] != '\n') {
        ++stop;
    }
    const std::string_view name = line.substr(at, stop - at);
    trace("Begin UUdecode: (");
    traceMore(name);
    traceMore(") ");
    traceMore(HeaderInterpreter::untilLineEnd(line));
    if (r.extract && key_.empty() &&
        !pushLimited(r.partNames, MailboxReader::safeFileName(SharedString(name)))) {
        tooManyParts();
    }
    // A copy is needed: line points into the line buffer, which the next read overwrites, and
    // drainUu uses the "begin" line again.
    uuBegin_.assign(line);
    uuData_.clear();
    // The decoder is emptied into uuData_ long before it could be full.
    uu_ = std::make_unique<UuDecoder>(uuBegin_, kUuDrainBytes + Limits::kLineLimit);
    // Dot-stuffing was already undone when the line was read.
    uu_->doubleDots = false;
}

void MessageParser::endOfData() {
    MailboxReader& r = reader_;
    trace("End of stream");
    // A base64 body outside any container ends with the message, as it
    // does at a short line.
    if (base64_ && key_.empty()) {
        trace("End BASE64 part (2)");
        endBase64Body();
    }
    r.finished = 1;
    if (r.partData.count() < r.partTypes.count()) {
        // A part that was given a type but no data: what the body collected
        // since it started is that part (only happens with extract).
        ContentBuffer text = parts_.takeBodyTail();
        trace("end attachment data: (");
        traceMore(static_cast<long long>(text.size()));
        traceMore(") ");
        if (r.extract) {
            addPart(std::move(text));
            parts_.recordPart(PartCollector::Fill::octetStream);
        }
    }
}

void MessageParser::finish() {
    MailboxReader& r = reader_;
    if (r.parseMode != MailboxReader::kParseHeaderOnly && !key_.empty() && r.verbose >= 3) {
        // The pending trace goes out first, so that the output keeps the order of events.
        flushTrace();
        traceRaw(
            "VANDRA error: Unterminated multipart MIME attachment detected. Data is incomplete.");
    }
    r.boundaryStack.clear();
    if (base64_) {
        // What was read of a part cut short is kept.
        ContentBuffer decoded = takeBase64();
        // A body whose base64 setting came from base64AtStart is kept as content even with
        // extract; other base64 outside a container becomes a part.
        if (!r.base64AtStart && r.extract && key_.empty()) {
            addPart(std::move(decoded));
        } else {
            parts_.keepContent(std::move(decoded));
        }
    }
    dropDecoders();
    // A block cut short keeps what it decoded.
    if (uu_) endUu();
    // A part that has data but no recorded length yet was still open when the input ended;
    // recording it now keeps the two lists in step.
    if (r.extract && r.partLengths.count() < r.partData.count()) parts_.recordPart();
    // Writing is finished before the size is taken as partLength.
    r.body.finishWriting();
    r.partLength = static_cast<long long>(r.body.size());
    r.finished = 1;
    trace("There are ");
    traceMore(r.partData.count());
    traceMore(" attachments.");
}

// ---- parts and buffers ----

void MessageParser::startPart() {
    trace("Begin part");
    if (key_.empty() || !reader_.extract) return;
    if (!parts_.startPart()) tooManyParts();
}

void MessageParser::keepLine() {
    parts_.keep(lines_.line());
    // Remembered for endContent, which may have to take this line end back when the next line is a
    // delimiter.
    lineEnd_ = lineEndLength(lines_.line());
}

void MessageParser::addPart(ContentBuffer data) {
    if (!parts_.addPart(std::move(data))) tooManyParts();
}

ContentBuffer MessageParser::takeBase64() {
    if (!base64_) return ContentBuffer();
    // finish may still write through the sink into decoded_, so it has to run before the buffer is
    // moved out. dropDecoders then leaves decoded_ empty for the next part.
    base64_->finish();
    ContentBuffer decoded = std::move(decoded_);
    dropDecoders();
    return decoded;
}

void MessageParser::newBase64() {
    // The decoder refers to the sink and the sink to decoded_, so the old decoder goes first and
    // the new ones are built from the buffer outwards.
    base64_.reset();
    decoded_.clear();
    decodedSink_ = std::make_unique<CollectorSink>(parts_, decoded_);
    base64_ = std::make_unique<Base64Decoder>(*decodedSink_);
}

void MessageParser::dropDecoders() {
    base64_.reset();
    decodedSink_.reset();
    decoded_.clear();
}

void MessageParser::tooManyParts() {
    limitReached("more than " + std::to_string(Limits::kMaxParts) + " parts");
}

void MessageParser::limitReached(const std::string& what) {
    // The first limit met is the one reported.
    if (!reader_.droppedContent.empty()) return;
    reader_.droppedContent = SharedString(what);
    trace("Limit reached: ");
    traceMore(what);
}

// ---- traces ----

void MessageParser::trace(std::string_view text) {
    // A trace line is held back so that traceMore can extend it; the next trace, or the end of the
    // current input line in run, writes it out.
    if (reader_.verbose < 2) return;
    flushTrace();
    pendingTrace_.assign(text);
}

void MessageParser::traceMore(std::string_view text) {
    if (reader_.verbose < 2) return;
    pendingTrace_.append(text);
}

void MessageParser::traceMore(long long number) {
    traceMore(std::to_string(number));
}

void MessageParser::flushTrace() {
    if (pendingTrace_.empty()) return;
    traceRaw(pendingTrace_);
    pendingTrace_.clear();
}

void MessageParser::traceRaw(std::string_view text) const {
    // Message text reaches the terminal only in printable form.
    std::string shown(text);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        // An escape byte (27) shows as "?", and so does a line feed inside the text, which keeps
        // each trace on one line. Bytes from 128 up pass unchanged.
        if ((byte < 32 && c != '\t') || byte == 127) c = '?';
    }
    shown.push_back('\n');
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vandra
