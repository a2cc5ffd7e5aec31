/*
 * Supplies fallback answers for the mail operations, so that a derived reader overrides just what
 * its protocol has, and helpers that work on mail text. parseMessage builds a fresh MessageParser
 * on the reader itself and on messageSource(), so the parse state dies with the call while the
 * results stay in the reader's fields. closeSession, fetchHeader and parseMessage call virtual
 * methods: overriding close, fetchMessage or messageSource changes them too. The encoded-word
 * decoding reports no errors; a word cut short gives what was there of its text.
 */
#include "read/MailboxReader.h"

#include <algorithm>
#include <string>

#include "base/ScopedValue.h"
#include "base/Text.h"
#include "codec/Base64Decoder.h"
#include "codec/MemoryOutputStream.h"
#include "read/MessageParser.h"

namespace vandra {

namespace {

// The Q form of RFC 2047: "=XY" is a byte, "_" a space. A byte of 0 would end
// the value for every C-string consumer, so it is left out.
void decodeQWord(std::string_view text, std::string& out) {
    // An escape moves i on by three even when the text ends inside it; the loop test then stops.
    // "=C3" gives 12 * 16 + 3 = 195, and a lone "=4" at the end gives 4 * 16 + 0 = 64, an "@".
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '=') {
            // A missing or bad digit counts as 0, as it always has here.
            const int high = i + 1 < text.size() ? std::max(Text::hexValue(text[i + 1]), 0) : 0;
            const int low = i + 2 < text.size() ? std::max(Text::hexValue(text[i + 2]), 0) : 0;
            const int value = high * 16 + low;
            if (value != 0) out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(c == '_' ? ' ' : c);
            ++i;
        }
    }
}

void decodeBWord(std::string_view text, std::string& out) {
    // Four base64 characters carry three bytes, so the encoded length is a sufficient size for the
    // result. finish comes before the buffer is viewed, and the bytes are appended because out
    // already holds the text before this word.
    MemoryOutputStream buffer(static_cast<int>(text.size()));
    Base64Decoder decoder(buffer);
    decoder.write(text.data(), static_cast<int>(text.size()));
    decoder.finish();
    out.append(buffer.view());
}

}  // namespace

namespace {

// The input of a reader that has none of its own.
class NoInput : public LineSource {
public:
    int readLine(char*, int) override { return 0; }
    int peekByte(char&) override { return 0; }
    int read(char*, int) override { return 0; }
};

}  // namespace

MailboxReader::MailboxReader() = default;

MailboxReader::~MailboxReader() = default;

Result MailboxReader::closeSession() {
    clearParts();
    // Copies are taken before clearHeaderFields and written back after it, so both values outlive
    // the session whatever that call resets.
    const SharedString keptId = messageId;
    const SharedString keptReferences = references;
    clearHeaderFields();
    messageId = keptId;
    references = keptReferences;
    // Ending the transport cannot lose anything: what the server had to
    // confirm was confirmed (or refused) before.
    const int closed = close();
    return Result::committed(Result::Commit::nothingToDo, closed);
}

Result MailboxReader::reported(Result result) {
    // An empty buffer has no room even for the closing 0, and size() - 1 would wrap round to a
    // huge count. With 512 bytes at most 511 of the line are copied.
    if (replyLine.empty()) return result;
    const std::string& line = result.serverLine();
    const std::size_t count = std::min(line.size(), replyLine.size() - 1);
    std::copy_n(line.data(), count, replyLine.data());
    replyLine[count] = '\0';
    return result;
}

Result MailboxReader::notOffered(std::string step) {
    return Result::failure(Result::Kind::neutral, std::move(step));
}

int MailboxReader::close() {
    return 1;
}

bool MailboxReader::isConnected() const {
    return false;
}

Result MailboxReader::open(const SharedString&, const SharedString&) {
    return notOffered("open");
}

Result MailboxReader::login(const SharedString&, const SharedString&) {
    return notOffered("login");
}

int MailboxReader::messageCount() {
    return 0;
}

Result MailboxReader::deleteMessage(int) {
    return notOffered("delete");
}

Result MailboxReader::undeleteMessage(int) {
    return notOffered("undelete");
}

Result MailboxReader::closeFolder() {
    return Result::committed(Result::Commit::nothingToDo);
}

Result MailboxReader::fetchHeader(int number) {
    // parseMode is set before the virtual fetchMessage runs and goes back when headerOnly leaves
    // scope, on every way out, so a later full fetch is not parsed as header-only.
    const ScopedValue<int> headerOnly(parseMode, kParseHeaderOnly);
    return fetchMessage(number);
}

Result MailboxReader::fetchMessage(int) {
    return notOffered("fetch");
}

Result MailboxReader::sortMessages(const SharedString&, const SharedString&) {
    return notOffered("sort");
}

long long MailboxReader::messageSize(int) {
    return 0;
}

int MailboxReader::unseenCount() {
    return 0;
}

int MailboxReader::recentCount() {
    return 0;
}

std::uint32_t MailboxReader::uidValidity() {
    return 0;
}

std::uint32_t MailboxReader::uidNext() {
    return 0;
}

std::uint32_t MailboxReader::messageUid(int) {
    return 0;
}

std::uint32_t MailboxReader::resultUid(int) {
    return 0;
}

std::uint32_t MailboxReader::currentUid() {
    return static_cast<std::uint32_t>(currentMessage);
}

SharedString MailboxReader::flagsText() {
    return "\\Seen";
}

Result MailboxReader::listFolders(const SharedString&) {
    return notOffered("list");
}

Result MailboxReader::createFolder(const SharedString&) {
    return notOffered("create");
}

Result MailboxReader::selectFolder(const SharedString&) {
    return notOffered("select");
}

Result MailboxReader::renameFolder(const SharedString&, const SharedString&) {
    return notOffered("rename");
}

Result MailboxReader::copyMessage(int, const SharedString&, int) {
    return notOffered("copy");
}

Result MailboxReader::moveMessage(int, const SharedString&) {
    return notOffered("move");
}

Result MailboxReader::deleteFolder(const SharedString&) {
    return notOffered("delete folder");
}

int MailboxReader::nextFolderName(SharedString& name) {
    name = SharedString();
    return 0;
}

int MailboxReader::readReply() {
    return 0;
}

int MailboxReader::parseMessage(long long byteCount, int startInBody) {
    MessageParser parser(*this, messageSource(), byteCount, startInBody);
    return parser.run();
}

LineSource& MailboxReader::messageSource() {
    // One object serves all readers: NoInput has no state to share, and being static it outlives
    // the returned reference.
    static NoInput none;
    return none;
}

SharedString MailboxReader::decodeHeaderWords(const SharedString& value) {
    if (!decodeWords) return value;
    std::string charset;
    const std::string_view in = value.view();
    std::string out = decodeWordsOf(in, charset, false);
    // A value without "=?" leaves wordCharset as an earlier header set it.
    if (in.find("=?") != std::string_view::npos) wordCharset = SharedString(charset);
    return SharedString(out);
}

// Copies plain text and replaces each encoded word by its decoded bytes. In "=?utf-8?Q?a=20b?= x"
// the charset ends at index 7, the encoding is at 8 and the text runs from 10 up to the "?" at 15;
// i goes on at 17, and the result is "a b x". With several words, charset is left holding the last
// one's.
std::string MailboxReader::decodeWordsOf(std::string_view in, std::string& charset,
                                         bool joinAdjacent) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '=' || i + 1 >= in.size() || in[i + 1] != '?') {
            out.push_back(in[i++]);
            continue;
        }
        // =?charset?encoding?encoded-text?=
        const std::size_t charsetStart = i + 2;
        std::size_t charsetEnd = in.find('?', charsetStart);
        if (charsetEnd == std::string_view::npos) charsetEnd = in.size();
        charset.assign(in.substr(charsetStart, charsetEnd - charsetStart));
        // A word that ends before its encoding letter has no text to give, so it is dropped and
        // the decoding stops.
        if (charsetEnd + 1 >= in.size()) break;
        const char encoding = in[charsetEnd + 1];
        // Steps over "?", the letter and the next "?". The cap matters for a word that ends there:
        // substr throws for a start beyond the end.
        const std::size_t textStart = std::min(charsetEnd + 3, in.size());
        std::size_t textEnd = in.find('?', textStart);
        if (textEnd == std::string_view::npos) textEnd = in.size();
        const std::string_view text = in.substr(textStart, textEnd - textStart);
        if (encoding == 'B' || encoding == 'b') {
            decodeBWord(text, out);
        } else if (encoding == 'Q' || encoding == 'q') {
            decodeQWord(text, out);
        } else {
            out.append(text);
        }
        i = textEnd;
        // Either closing mark may be absent, so each is skipped just where it stands.
        if (i < in.size() && in[i] == '?') ++i;
        if (i < in.size() && in[i] == '=') ++i;
        if (joinAdjacent) {
            // The blanks go only when another "=?" follows: "=?a?Q?x?= =?a?Q?y?=" gives "xy", but
            // a blank before plain text stays.
            std::size_t next = i;
            while (next < in.size() && Text::isSpace(in[next])) ++next;
            if (next > i && next + 1 < in.size() && in[next] == '=' && in[next + 1] == '?')
                i = next;
        }
    }
    return out;
}

// "../a" becomes ".._a", and ".." becomes "__". An empty name stays empty, so a caller has to deal
// with that itself.
SharedString MailboxReader::safeFileName(const SharedString& text) {
    std::string name = text.str();
    bool onlyDots = !name.empty();
    for (char& c : name) {
        if (c == '\\' || c == '/' || c == ':') c = '_';
        if (c != '.') onlyDots = false;
    }
    // "." and ".." name the directory itself or its parent.
    if (onlyDots) name.assign(name.size(), '_');
    return SharedString(name);
}

}  // namespace vandra
