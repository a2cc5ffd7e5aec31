#include "read/MessageParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "compose/Base64Decoder.h"
#include "compose/MemoryOutputStream.h"
#include "compose/UuDecoder.h"
#include "read/MailboxReader.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

using Limits = ParserLimits;

// Up front the buffers take no more than this; they grow with the data.
constexpr std::size_t kInitialReserve = 1 << 20;
constexpr std::string_view kOctetStream = "application/octet-stream";

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::size_t findNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return std::string_view::npos;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (startsWithNoCase(text.substr(at), word)) return at;
    }
    return std::string_view::npos;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The text up to the line end ("%[^\r\n]").
std::string_view untilLineEnd(std::string_view text) {
    std::size_t stop = 0;
    while (stop < text.size() && text[stop] != '\r' && text[stop] != '\n') ++stop;
    return text.substr(0, stop);
}

// A header parameter: an opening double quote is skipped, then at most 255
// characters up to one of the stop characters.
std::string_view parameter(std::string_view text, std::string_view stops) {
    if (!text.empty() && text[0] == '"') text.remove_prefix(1);
    std::size_t stop = 0;
    while (stop < text.size() && stop < static_cast<std::size_t>(Limits::kMaxParameterLength) &&
           stops.find(text[stop]) == std::string_view::npos) {
        ++stop;
    }
    return text.substr(0, stop);
}

std::string_view typeParameter(std::string_view text) {
    // A type, charset or name stops before ";", a double quote, CR or LF.
    return parameter(text, std::string_view(";\"\r\n"));
}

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

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// One parameter value: a quoted string (its backslash escapes undone) or the
// token up to white space.
std::string parameterValue(std::string_view text) {
    text = trimmed(text);
    std::string value;
    if (text.empty() || text[0] != '"') {
        std::size_t stop = 0;
        while (stop < text.size() && !isSpace(text[stop])) ++stop;
        value.assign(text.substr(0, stop));
        return value;
    }
    for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
    }
    return value;
}

// Undoes the percent escapes of an extended value; a NUL byte is left out.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            const char byte = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (byte != '\0') out.push_back(byte);
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// File names are written in UTF-8; Latin-1 is the one other charset that
// maps byte for byte. Other charsets keep their bytes, as encoded words do.
std::string inUtf8(std::string_view charset, std::string text) {
    if (!startsWithNoCase(charset, "iso-8859-1") && !startsWithNoCase(charset, "latin1")) {
        return text;
    }
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// The value of a parameter in the extended form of RFC 2231: "attribute*="
// with "charset'language'" and percent escapes, or numbered sections
// ("attribute*0*=", "attribute*1=", ...; a trailing "*" marks an escaped
// one) joined in order from 0 up to the first one missing. Nothing when the
// line has no such parameter.
std::optional<std::string> extendedParameter(std::string_view line, std::string_view attribute) {
    constexpr int kMaxSections = 256;
    struct Section {
        bool escaped = false;
        std::string value;
    };
    std::map<int, Section> sections;
    std::string_view rest = line.substr(std::min(line.find(';'), line.size()));
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the ";"
        // The parameter runs to the next ";" outside a quoted string.
        std::size_t stop = 0;
        bool quoted = false;
        for (; stop < rest.size() && (quoted || rest[stop] != ';'); ++stop) {
            if (rest[stop] == '\\' && quoted) {
                ++stop;
            } else if (rest[stop] == '"') {
                quoted = !quoted;
            }
        }
        stop = std::min(stop, rest.size());
        const std::string_view parameter = trimmed(rest.substr(0, stop));
        rest.remove_prefix(stop);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = trimmed(parameter.substr(0, equals));
        if (name.size() <= attribute.size() || !startsWithNoCase(name, attribute) ||
            name[attribute.size()] != '*') {
            continue;
        }
        name.remove_prefix(attribute.size() + 1);
        int number = 0;
        bool escaped = true;
        if (!name.empty()) {
            std::size_t digits = 0;
            while (digits < name.size() && isDigit(name[digits]) && number < kMaxSections) {
                number = number * 10 + (name[digits++] - '0');
            }
            const std::string_view tail = name.substr(digits);
            if (digits == 0 || number >= kMaxSections || (tail != "*" && !tail.empty())) continue;
            escaped = tail == "*";
        }
        sections[number] = Section{escaped, parameterValue(parameter.substr(equals + 1))};
    }
    if (sections.empty() || sections.begin()->first != 0) return std::nullopt;

    std::string charset;
    std::string joined;
    int expected = 0;
    for (auto& [number, section] : sections) {
        if (number != expected++) break;
        std::string_view value = section.value;
        if (number == 0 && section.escaped) {
            // "charset'language'" comes first.
            const std::size_t first = value.find('\'');
            const std::size_t second =
                first == std::string_view::npos ? first : value.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset.assign(value.substr(0, first));
                value.remove_prefix(second + 1);
            }
        }
        joined += section.escaped ? percentDecoded(value) : std::string(value);
        if (joined.size() >= static_cast<std::size_t>(Limits::kMaxParameterLength)) break;
    }
    joined = inUtf8(charset, std::move(joined));
    if (joined.size() > static_cast<std::size_t>(Limits::kMaxParameterLength)) {
        joined.resize(static_cast<std::size_t>(Limits::kMaxParameterLength));
    }
    return joined;
}

}  // namespace

MessageParser::MessageParser(MailboxReader& reader, int byteCount, int startInBody)
    : reader_(reader), byteCount_(byteCount > 0 ? byteCount : 0), startInBody_(startInBody) {}

MessageParser::~MessageParser() = default;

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
        const int first = in + 1 < length ? hexValue(text[in + 1]) : 0;
        int value;
        if (in + 2 < length && text[in + 2] == '=') {
            value = first;
            in += 2;
        } else {
            const int second = in + 2 < length ? hexValue(text[in + 2]) : 0;
            value = first * 16 + second;
            in += 3;
        }
        if (value != 0) text[out++] = static_cast<char>(value);
    }
    text[out] = '\0';
    return out;
}

int MessageParser::run() {
    start();
    while (!reader_.finished && (!reader_.exactSize || reader_.bytesRead < byteCount_)) {
        if (!readLine()) break;
        keptIn_ = nullptr;
        if (inBody_) {
            bodyLine();
        } else {
            headerLine();
        }
        if (loneDot_) endOfData();
        flushTrace();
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
    if (r.parseMode != MailboxReader::kParseKeepFields) r.clearHeaderFields();
    r.bytesRead = 0;
    r.finished = 0;
    trace("Starting nbytes = ");
    traceMore(byteCount_);

    const long long wanted = static_cast<long long>(byteCount_) * (r.exactSize ? 1 : 3);
    capacity_ = static_cast<int>(std::min<long long>(wanted, Limits::kMaxCapacity));
    r.body.reserve(std::min<std::size_t>(static_cast<std::size_t>(capacity_) + 4, kInitialReserve));
    if (r.extract) r.parseMode = MailboxReader::kParseNormal;
    r.partTotal = 0;
    r.droppedContent = SharedString();
    key_ = SharedString();
    nameAllowed_ = true;
    if (r.base64AtStart) newBase64();
    quotedPrintable_ = r.quotedPrintableAtStart != 0;
    inBody_ = startInBody_ != 0;
    // A body fetched apart from its headers (an IMAP section) has no message
    // headers of its own: what follows is body, and "begin" blocks count.
    topHeadersDone_ = inBody_;
    out_ = &r.body;

    line_.resize(static_cast<std::size_t>(Limits::kMaxHeaderLength + Limits::kLineLimit) + 16);
    scratch_.resize(static_cast<std::size_t>(Limits::kLineLimit) + 16);
}

int MessageParser::lineLimit() const {
    long long limit = Limits::kLineLimit;
    if (reader_.exactSize) {
        limit = std::min<long long>(limit, static_cast<long long>(byteCount_) - reader_.bytesRead);
    }
    return limit > 0 ? static_cast<int>(limit) : 0;
}

bool MessageParser::moreInput() const {
    return !reader_.exactSize || reader_.bytesRead < byteCount_;
}

void MessageParser::normalizeLineEnd(int from) {
    if (reader_.keepLineEnds) return;
    char* line = line_.data();
    if (length_ - from >= 2 && line[length_ - 2] == '\r' && line[length_ - 1] == '\n') {
        line[length_ - 2] = '\n';
        --length_;
    } else if (length_ <= from || line[length_ - 1] != '\n') {
        line[length_++] = '\n';
    }
}

void MessageParser::addLineEnd() {
    line_[static_cast<std::size_t>(length_++)] = '\n';
}

bool MessageParser::readLine() {
    MailboxReader& r = reader_;
    const int limit = lineLimit();
    if (limit <= 0) return false;
    int got = r.readLine(line_.data(), limit);
    if (got <= 0) return false;
    got = std::min(got, limit);
    r.bytesRead += got;
    length_ = got;
    // A line longer than one read arrives in pieces: only the first piece
    // starts a line of the transport.
    const bool lineStart = atLineStart_;
    atLineStart_ = line_[static_cast<std::size_t>(got - 1)] == '\n';
    normalizeLineEnd(0);
    if (r.verbose >= 3) {
        std::string note = "Got (" + std::to_string(got) + ", " + std::to_string(r.bytesRead) +
                           "): " + std::string(line_.data(), static_cast<std::size_t>(length_));
        if (!note.empty() && note.back() == '\n') note.pop_back();
        traceRaw(note);
    }

    // The transport's dot rule applies to every line of a dot-terminated
    // message: the lone "." ends it, any other leading dot was doubled.
    loneDot_ = false;
    if (!r.exactSize && lineStart && line_[0] == '.') {
        const std::string_view rest(line_.data() + 1, static_cast<std::size_t>(length_ - 1));
        if (rest == "\n" || rest == "\r\n") {
            loneDot_ = true;
        } else {
            std::memmove(line_.data(), line_.data() + 1, static_cast<std::size_t>(length_ - 1));
            --length_;
        }
    }

    if (!inBody_ && !r.raw && !loneDot_) joinContinuationLines();
    // A raw message kept with its own line ends is passed on verbatim (a
    // relay): its header lines keep their tabs.
    const bool verbatim = r.raw && r.keepLineEnds;
    if (!inBody_ && !verbatim) std::replace(line_.begin(), line_.begin() + length_, '\t', ' ');
    return true;
}

void MessageParser::joinContinuationLines() {
    MailboxReader& r = reader_;
    while (length_ >= 4 && moreInput()) {
        char next = 0;
        if (r.peekByte(next) != 1 || (next != ' ' && next != '\t')) return;
        while (moreInput() && r.peekByte(next) == 1 && (next == ' ' || next == '\t')) {
            char skipped = 0;
            if (r.read(&skipped, 1) != 1) break;
            ++r.bytesRead;
            atLineStart_ = false;
        }
        const bool keep = length_ < Limits::kMaxHeaderLength;
        if (keep) {
            while (length_ > 0 && isSpace(line_[static_cast<std::size_t>(length_ - 1)])) --length_;
            if (!startsWithNoCase(std::string_view(line_.data(), static_cast<std::size_t>(length_)),
                                  "Subject:")) {
                line_[static_cast<std::size_t>(length_++)] = ' ';
            }
        }
        const int limit = lineLimit();
        char* at = keep ? line_.data() + length_ : scratch_.data();
        const int got = limit > 0 ? r.readLine(at, limit) : 0;
        if (got <= 0) {
            if (keep) addLineEnd();
            return;
        }
        r.bytesRead += std::min(got, limit);
        atLineStart_ = at[std::min(got, limit) - 1] == '\n';
        if (keep) {
            const int from = length_;
            length_ += std::min(got, limit);
            normalizeLineEnd(from);
        }
    }
}

// ---- header blocks ----

void MessageParser::headerLine() {
    MailboxReader& r = reader_;
    const std::string_view line(line_.data(), static_cast<std::size_t>(length_));
    const int endLength = lineEndLength(line);
    if (!topHeadersDone_ && length_ > endLength && line.find(':') != std::string_view::npos) {
        r.headers.enterLine(line);
    }
    if (length_ <= (r.keepLineEnds ? 2 : 1)) {
        blankLine();
        return;
    }
    if (topHeadersDone_ || !messageHeader(line)) partHeader(line);
    if (r.raw) keepLine();
}

void MessageParser::blankLine() {
    MailboxReader& r = reader_;
    topHeadersDone_ = true;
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
    if (out_ == &r.body) bodyStart_ = r.body.size();
}

bool MessageParser::messageHeader(std::string_view line) {
    MailboxReader& r = reader_;
    struct Field {
        std::string_view prefix;
        SharedString ParsedMessage::*field;
        bool joined;
    };
    static constexpr Field kFields[] = {
        {"To: ", &ParsedMessage::to, true},
        {"Cc: ", &ParsedMessage::cc, true},
        {"Date: ", &ParsedMessage::date, false},
        {"Message-ID: ", &ParsedMessage::messageId, false},
        {"References: ", &ParsedMessage::references, false},
        {"Subject: ", &ParsedMessage::subject, false},
        {"From: ", &ParsedMessage::from, false},
        {"Reply-To: ", &ParsedMessage::replyTo, false},
        {"Sensitivity: ", &ParsedMessage::sensitivity, false},
        {"Disposition-Notification-To: ", &ParsedMessage::dispositionNotificationTo, false},
    };
    for (const Field& f : kFields) {
        if (!startsWithNoCase(line, f.prefix)) continue;
        const std::string_view raw = untilLineEnd(line.substr(f.prefix.size()));
        if (raw.empty()) return true;
        const SharedString value = r.decodeHeaderWords(SharedString(raw));
        SharedString& field = r.*(f.field);
        if (!f.joined) {
            field = value;
            return true;
        }
        // Joined values are cut at the limit, never dropped whole.
        const int separator = field.empty() ? 0 : 1;
        const int room = Limits::kMaxHeaderLength - field.length() - separator;
        if (room <= 0) return true;
        if (separator != 0) field += ",";
        field += value.length() <= room
                     ? value
                     : SharedString(value.view().substr(0, static_cast<std::size_t>(room)));
        return true;
    }

    if (startsWithNoCase(line, "Importance: ") || startsWithNoCase(line, "X-MSMail-Priority: ")) {
        const std::string_view value = line.substr(line.find(' ') + 1);
        if (startsWithNoCase(value, "High")) {
            r.importance = ParsedMessage::kImportanceHigh;
        } else if (startsWithNoCase(value, "Low")) {
            r.importance = ParsedMessage::kImportanceLow;
        } else if (startsWithNoCase(value, "Normal")) {
            r.importance = ParsedMessage::kImportanceNormal;
        } else {
            r.importance = ParsedMessage::kImportanceNone;
        }
        return true;
    }
    if (startsWithNoCase(line, "X-Priority: ")) {
        if (r.importance != ParsedMessage::kImportanceNone) return true;
        std::string_view value = line.substr(line.find(' ') + 1);
        while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
        bool negative = false;
        if (!value.empty() && (value[0] == '-' || value[0] == '+')) {
            negative = value[0] == '-';
            value.remove_prefix(1);
        }
        if (value.empty() || !isDigit(value[0])) return true;
        long long number = 0;
        for (std::size_t i = 0; i < value.size() && isDigit(value[i]) && number < 1000; ++i) {
            number = number * 10 + (value[i] - '0');
        }
        if (negative) number = -number;
        if (number <= 2) {
            r.importance = ParsedMessage::kImportanceHigh;
        } else if (number == 3) {
            r.importance = ParsedMessage::kImportanceNormal;
        } else {
            r.importance = ParsedMessage::kImportanceLow;
        }
        return true;
    }
    return false;
}

void MessageParser::partHeader(std::string_view line) {
    MailboxReader& r = reader_;
    if (startsWithNoCase(line, "Content-ID: ")) {
        // "<%[^>\r\n]"
        std::string_view id;
        const std::string_view rest = line.substr(12);
        if (!rest.empty() && rest[0] == '<') {
            std::size_t stop = 1;
            while (stop < rest.size() && rest[stop] != '>' && rest[stop] != '\r' &&
                   rest[stop] != '\n') {
                ++stop;
            }
            id = rest.substr(1, stop - 1);
        }
        r.contentId = SharedString(id);
        trace("CID = ");
        traceMore(id);
        if (r.extract && !pushLimited(r.partIds, r.contentId)) tooManyParts();
        return;
    }
    if (startsWithNoCase(line, "Content-Location: ")) {
        r.contentLocation = SharedString(untilLineEnd(line.substr(18)));
        return;
    }
    if (startsWithNoCase(line, "Content-Base: ")) {
        r.contentBase = SharedString(untilLineEnd(line.substr(14)));
        return;
    }
    if (r.raw) return;

    if (startsWithNoCase(line, "Content-Type: multipart/alternative;")) {
        if (openContainer(line)) alternative_ = true;
        return;
    }
    if (startsWithNoCase(line, "Content-Type: multipart/related;") ||
        startsWithNoCase(line, "Content-Type: multipart/digest;") ||
        startsWithNoCase(line, "Content-Type: multipart/mixed;")) {
        openContainer(line);
        return;
    }
    if (startsWithNoCase(line, "Content-Type: message/rfc822")) {
        skipBlank_ = true;
        trace("Set skip");
        return;
    }
    if (startsWithNoCase(line, "Content-Type:")) {
        contentTypeLine(line);
        return;
    }
    if (startsWithNoCase(line, "Content-Disposition:")) {
        fileNameLine(line);
        return;
    }
    constexpr std::string_view kEncoding = "Content-Transfer-Encoding: ";
    if (startsWithNoCase(line, "Content-Transfer-Encoding: quoted-printable")) {
        quotedPrintable_ = true;
        base64_.reset();
        base64Buffer_.reset();
        trace("Quoted printable");
    } else if (startsWithNoCase(line, "Content-Transfer-Encoding: base64")) {
        newBase64();
        quotedPrintable_ = false;
        trace("Base64 nbytes = ");
        traceMore(capacity_);
    } else if (startsWithNoCase(line, "Content-Transfer-Encoding: 8-bit") ||
               startsWithNoCase(line, "Content-Transfer-Encoding: 8bit")) {
        quotedPrintable_ = false;
        base64_.reset();
        base64Buffer_.reset();
        trace("8-bit");
    } else if (startsWithNoCase(line, "Content-Transfer-Encoding: 7-bit") ||
               startsWithNoCase(line, "Content-Transfer-Encoding: 7bit")) {
        quotedPrintable_ = false;
        base64_.reset();
        base64Buffer_.reset();
        trace("7-bit");
    } else if (startsWithNoCase(line, "Content-Transfer-Encoding: X-UUencode") ||
               startsWithNoCase(line, "X-pmuue:")) {
        // Uuencoded blocks are found by their "begin" line.
        quotedPrintable_ = false;
        base64_.reset();
        base64Buffer_.reset();
        trace("UUencoded");
    } else if (startsWithNoCase(line, kEncoding.substr(0, kEncoding.size() - 1))) {
        quotedPrintable_ = false;
        base64_.reset();
        base64Buffer_.reset();
        trace("Unknown encoding");
    }
}

bool MessageParser::openContainer(std::string_view line) {
    MailboxReader& r = reader_;
    const std::size_t at = findNoCase(line, "boundary=");
    // Without a boundary there is nothing to split at: "--" alone would
    // match every line that begins with two hyphens.
    if (at == std::string_view::npos) return false;
    const std::string_view boundary = parameter(line.substr(at + 9), std::string_view("\"\r\n"));
    if (boundary.empty()) return false;
    const int depth = r.boundaryStack.count() + (key_.empty() ? 0 : 1);
    if (depth >= Limits::kMaxBoundaryDepth) {
        limitReached("multipart containers nested more than " +
                     std::to_string(Limits::kMaxBoundaryDepth) + " deep");
        return false;
    }

    const SharedString oldKey = key_;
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

void MessageParser::contentTypeLine(std::string_view line) {
    MailboxReader& r = reader_;
    std::string_view value = line.substr(13);  // after "Content-Type:"
    while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    value = untilLineEnd(value);
    std::string_view type = value;
    std::size_t stop = 0;
    while (stop < type.size() && stop < static_cast<std::size_t>(Limits::kMaxParameterLength) &&
           type[stop] != ';' && type[stop] != '"') {
        ++stop;
    }
    type = type.substr(0, stop);
    r.contentType = r.decodeHeaderWords(SharedString(type));

    if (const std::size_t at = line.find("charset="); at != std::string_view::npos) {
        r.charset = SharedString(typeParameter(line.substr(at + 8)));
    }
    trace("Mime_type = '");
    traceMore(r.contentType.view());
    traceMore("', charset = '");
    traceMore(r.charset.view());
    traceMore("'");
    if (r.extract && !pushLimited(r.partTypes, r.decodeHeaderWords(SharedString(value)))) {
        tooManyParts();
    }
    if (!nameAllowed_) return;

    if (const std::size_t at = line.find("name="); at != std::string_view::npos) {
        const std::string_view name = typeParameter(line.substr(at + 5));
        trace("name = ");
        traceMore(name);
        takeName(r.decodeHeaderWords(SharedString(name)));
    } else if (const std::optional<std::string> name = extendedParameter(line, "name")) {
        trace("name* = ");
        traceMore(*name);
        takeName(SharedString(*name));
    }
}

void MessageParser::takeName(const SharedString& name) {
    MailboxReader& r = reader_;
    if (r.extract && !pushLimited(r.partNames, MailboxReader::safeFileName(name))) tooManyParts();
    nameAllowed_ = false;
}

void MessageParser::fileNameLine(std::string_view line) {
    MailboxReader& r = reader_;
    if (!nameAllowed_) return;
    const std::size_t at = line.find("filename=");
    if (at == std::string_view::npos) {
        // Names that are not plain ASCII, or long ones, come in the
        // extended form only.
        if (const std::optional<std::string> name = extendedParameter(line, "filename")) {
            trace("filename* = ");
            traceMore(*name);
            takeName(SharedString(*name));
        }
        return;
    }
    // A semicolon or a carriage return does not end a file name here.
    const std::string_view name = parameter(line.substr(at + 9), std::string_view("\"\n"));
    trace("filename = ");
    traceMore(name);
    takeName(r.decodeHeaderWords(SharedString(name)));
}

void MessageParser::closeContainer() {
    MailboxReader& r = reader_;
    trace("End multi-part");
    SharedString outer;
    key_ = r.boundaryStack.popBack(outer) ? outer : SharedString();
    trace("New key = '");
    traceMore(key_.view());
    traceMore("'");
}

// ---- body ----

void MessageParser::bodyLine() {
    MailboxReader& r = reader_;
    const std::string_view line(line_.data(), static_cast<std::size_t>(length_));
    const bool haveKey = !key_.empty();
    const std::string_view key = key_.view();
    const bool onBoundary = haveKey && startsWith(line, key.substr(0, key.size() - 2));
    const bool closing = onBoundary && startsWith(line, key);

    if (base64_) {
        if (onBoundary) {
            endBase64AtBoundary(closing);
        } else if (haveKey && length_ <= 2) {
            trace("here's no data! ");
        } else if (length_ > 2) {
            base64_->write(line_.data(), length_);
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
    if (quotedPrintable_) {
        length_ = decodeQuotedLine(line_.data(), length_);
        keepLine();
        return;
    }
    if (uu_) {
        uuLine(line);
        return;
    }
    if (!r.raw && topHeadersDone_) {
        if (line.size() >= 12 && startsWith(line, "filetime ") && isDigit(line[9]) &&
            isDigit(line[10]) && isDigit(line[11])) {
            return;
        }
        if (line.size() >= 11 && startsWith(line, "begin ") && isDigit(line[6]) &&
            isDigit(line[7]) && isDigit(line[8]) && isSpace(line[9]) && !isSpace(line[10])) {
            startUu(line);
            return;
        }
    }
    keepLine();
}

void MessageParser::endBase64AtBoundary(bool closing) {
    MailboxReader& r = reader_;
    trace("End BASE64 part (1)");
    const std::string decoded = takeBase64();
    traceMore(" here0 len = ");
    traceMore(static_cast<long long>(decoded.size()));
    append(decoded);
    recordPart();
    if (closing) {
        alternative_ = false;
        closeContainer();
    } else {
        startPart();
    }
    dropDecoders();
    nameAllowed_ = true;
    if (r.parseMode != MailboxReader::kParseHeaderOnly) inBody_ = false;
}

void MessageParser::endBase64Body() {
    std::string decoded = takeBase64();
    if (reader_.extract) {
        addPart(std::move(decoded));
    } else {
        append(decoded);
    }
    recordPart();
}

void MessageParser::endPartAtBoundary(bool closing) {
    MailboxReader& r = reader_;
    trace("End part");
    recordPart();
    const std::string_view type = r.contentType.view();
    if (closing && alternative_ && !r.preferHtml && startsWith(type, "text/html")) {
        dropLastPart();
        traceMore(", drop HTML part");
    }
    if (!closing && alternative_ && r.preferHtml && startsWith(type, "text/plain")) {
        dropLastPart();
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
    uu_.reset();
    nameAllowed_ = true;
    if (r.parseMode != MailboxReader::kParseHeaderOnly) inBody_ = false;
}

void MessageParser::uuLine(std::string_view line) {
    MailboxReader& r = reader_;
    const int endLimit = r.keepLineEnds ? 5 : 4;
    if (startsWith(line, "end") && length_ <= endLimit) {
        uu_->terminate();
        const int size = std::max(uu_->size() - 1, 0);
        std::string decoded(uu_->data(), static_cast<std::size_t>(size));
        trace("end UUdecode data: (");
        traceMore(size);
        traceMore(") ");
        if (r.extract && key_.empty()) {
            addPart(std::move(decoded));
        } else {
            append(decoded);
        }
        if (r.extract) recordPart(Fill::uu);
        uu_.reset();
        return;
    }
    if (length_ > 2) uu_->decodeLine(line_.data(), length_ - 1);
}

void MessageParser::startUu(std::string_view line) {
    MailboxReader& r = reader_;
    // "%*s %d %255[^ \r\n]"
    std::size_t at = 5;  // past "begin"
    while (at < line.size() && isSpace(line[at])) ++at;
    while (at < line.size() && isDigit(line[at])) ++at;
    while (at < line.size() && isSpace(line[at])) ++at;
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
    traceMore(untilLineEnd(line));
    if (r.extract && key_.empty() &&
        !pushLimited(r.partNames, MailboxReader::safeFileName(SharedString(name)))) {
        tooManyParts();
    }
    uu_ = std::make_unique<UuDecoder>(line, std::min(byteCount_, Limits::kMaxCapacity));
    // Dot-stuffing was already undone when the line was read.
    uu_->doubleDots = false;
}

void MessageParser::endOfData() {
    MailboxReader& r = reader_;
    trace("End of stream");
    if (keptIn_ != nullptr) keptIn_->resize(keptAt_);
    r.finished = 1;
    if (r.partData.count() < r.partTypes.count()) {
        // A part that was given a type but no data: what the body collected
        // since it started is that part (only happens with extract).
        std::string text = r.body.substr(std::min(bodyStart_, r.body.size()));
        r.body.resize(std::min(bodyStart_, r.body.size()));
        trace("end attachment data: (");
        traceMore(static_cast<long long>(text.size()));
        traceMore(") ");
        if (r.extract) {
            addPart(std::move(text));
            recordPart(Fill::octetStream);
        }
    }
}

void MessageParser::finish() {
    MailboxReader& r = reader_;
    if (r.parseMode != MailboxReader::kParseHeaderOnly && !key_.empty() && r.verbose >= 3) {
        flushTrace();
        traceRaw(
            "VANDRA error: Unterminated multipart MIME attachment detected. Data is incomplete.");
    }
    r.boundaryStack.clear();
    if (base64_) {
        // What was read of a part cut short is kept.
        std::string decoded = takeBase64();
        if (!r.base64AtStart && r.extract && key_.empty()) {
            addPart(std::move(decoded));
        } else {
            append(decoded);
        }
    }
    dropDecoders();
    if (r.extract && r.partLengths.count() < r.partData.count()) recordPart();
    r.partLength = static_cast<int>(r.body.size());
    r.finished = 1;
    trace("There are ");
    traceMore(r.partData.count());
    traceMore(" attachments.");
}

// ---- parts and buffers ----

void MessageParser::startPart() {
    MailboxReader& r = reader_;
    trace("Begin part");
    if (key_.empty() || !r.extract) return;
    if (r.partData.count() >= Limits::kMaxParts) {
        tooManyParts();
        out_ = nullptr;
        return;
    }
    r.partData.pushBack(std::string());
    out_ = &*std::prev(r.partData.end());
}

void MessageParser::recordPart(Fill fill) {
    MailboxReader& r = reader_;
    if (!r.extract) return;
    const int parts = r.partData.count();
    while (r.partNames.count() < parts) r.partNames.pushBack(SharedString());
    while (r.partTypes.count() < parts) {
        r.partTypes.pushBack(fill == Fill::absent ? SharedString() : SharedString(kOctetStream));
    }
    while (r.partIds.count() < parts) r.partIds.pushBack(SharedString());
    // The parts without a length are the last ones: found from the end, so
    // that recording a part costs the same however many came before.
    auto part = std::prev(r.partData.end(), parts - std::min(r.partLengths.count(), parts));
    for (; part != r.partData.end(); ++part) {
        part->shrink_to_fit();
        const int length = static_cast<int>(part->size());
        r.partLengths.pushBack(length);
        r.partTotal += length;
        traceMore(", len = ");
        traceMore(length);
    }
    out_ = &r.body;
}

void MessageParser::dropLastPart() {
    MailboxReader& r = reader_;
    std::string data;
    r.partData.popBack(data);
    int length = 0;
    if (r.partLengths.popBack(length)) r.partTotal -= length;
    SharedString text;
    r.partNames.popBack(text);
    r.partTypes.popBack(text);
    r.partIds.popBack(text);
}

void MessageParser::keepLine() {
    if (out_ == nullptr) return;
    keptIn_ = out_;
    keptAt_ = out_->size();
    append(std::string_view(line_.data(), static_cast<std::size_t>(length_)));
}

void MessageParser::append(std::string_view data) {
    if (out_ == nullptr || data.empty()) return;
    const long long room =
        std::min<long long>(static_cast<long long>(capacity_) + Limits::kCapacitySlack -
                                static_cast<long long>(out_->size()),
                            Limits::kMaxDecodedTotal - keptTotal_);
    if (room <= 0) return;
    const std::size_t count = std::min<std::size_t>(data.size(), static_cast<std::size_t>(room));
    out_->append(data.data(), count);
    keptTotal_ += static_cast<long long>(count);
}

void MessageParser::addPart(std::string data) {
    MailboxReader& r = reader_;
    if (r.partData.count() >= Limits::kMaxParts) {
        tooManyParts();
        return;
    }
    const long long room = Limits::kMaxDecodedTotal - keptTotal_;
    if (static_cast<long long>(data.size()) > room)
        data.resize(static_cast<std::size_t>(std::max(room, 0LL)));
    keptTotal_ += static_cast<long long>(data.size());
    r.partData.pushBack(std::move(data));
}

std::string MessageParser::takeBase64() {
    if (!base64_) return std::string();
    base64_->finish();
    std::string decoded = base64Buffer_->release();
    dropDecoders();
    return decoded;
}

void MessageParser::newBase64() {
    base64_.reset();
    base64Buffer_ = std::make_unique<MemoryOutputStream>(0, capacity_ + Limits::kCapacitySlack);
    base64_ = std::make_unique<Base64Decoder>(*base64Buffer_);
}

void MessageParser::dropDecoders() {
    base64_.reset();
    base64Buffer_.reset();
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
        if ((byte < 32 && c != '\t') || byte == 127) c = '?';
    }
    shown.push_back('\n');
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vandra
