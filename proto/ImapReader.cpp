#include "proto/ImapReader.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <limits>

#include "base/ScopedValue.h"
#include "base/Status.h"
#include "base/Text.h"
#include "proto/BodyStructure.h"
#include "proto/ImapQuote.h"
#include "proto/ImapSession.h"
#include "proto/UntaggedLine.h"
#include "read/MemoryLineSource.h"

namespace vandra {

namespace {

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

std::string firstWord(std::string_view text, std::size_t limit) {
    const std::size_t end = text.find(' ');
    return std::string(text.substr(0, std::min(end, limit)));
}

int clampToInt(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}

// The size of a literal announced at the line's end ("... BODY[] {342}"), and
// where its "{" is; -1 when the line ends otherwise.
long long literalAtEnd(std::string_view line, std::size_t& brace) {
    line = withoutLineEnd(line);
    if (line.size() < 3 || line.back() != '}') return -1;
    brace = line.rfind('{');
    if (brace == std::string_view::npos || brace + 2 > line.size() - 1) return -1;
    long long size = 0;
    for (std::size_t at = brace + 1; at + 1 < line.size(); ++at) {
        const char c = line[at];
        if (c < '0' || c > '9') return -1;
        // Anything this large is refused anyway; stop before it overflows.
        if (size < (1LL << 50)) size = size * 10 + (c - '0');
    }
    return size;
}

// "FLAGS (%1023[^)\r\n]"
SharedString flagsIn(std::string_view line) {
    const std::size_t at = Text::findNoCase(line, "FLAGS (");
    if (at == std::string_view::npos) return SharedString();
    const std::size_t start = at + 7;
    std::size_t end = start;
    while (end < line.size() && end - start < 1023 && line[end] != ')' && line[end] != '\r' &&
           line[end] != '\n') {
        ++end;
    }
    return SharedString(line.substr(start, end - start));
}

// The list that opens at text[open], up to its matching ")" (quoted strings
// may hold parentheses), or to the end when it is not closed.
std::string_view balancedList(std::string_view text, std::size_t open) {
    int depth = 0;
    bool quoted = false;
    for (std::size_t at = open; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return text.substr(open, at - open + 1);
        }
    }
    return withoutLineEnd(text.substr(open));
}

}  // namespace

ImapReader::ImapReader() {
    replyLine.assign(kReplyBufferSize, '\0');
    // A line is traced once its literals are folded in (readFoldedLine).
    exchange_.traceReplies = false;
}

ImapReader::~ImapReader() = default;

SharedString ImapReader::referralService() const {
    return "143";
}

// ---- lines ----

void ImapReader::beginAnswer(std::string_view step, long long expectedLines) {
    // The command's name: "SELECT", "UID FETCH" (never its arguments, which
    // may hold a password).
    const std::size_t blank = step.find(' ');
    const std::size_t end =
        Text::startsWithNoCase(step, "UID ") ? step.find(' ', blank + 1) : blank;
    step_.assign(step.substr(0, std::min(end, step.size())));
    answerLines_ = 0;
    answerBytes_ = 0;
    lineLimit_ = answerLineLimit(expectedLines);
    byteLimit_ = answerByteLimit(expectedLines);
}

int ImapReader::countAnswer(long long bytes, bool newLine) {
    answerBytes_ += bytes;
    if (newLine && ++answerLines_ > lineLimit_) {
        return answerExceeded("answer to " + step_, std::to_string(lineLimit_) + " lines");
    }
    if (answerBytes_ > byteLimit_) {
        return answerExceeded("answer to " + step_, std::to_string(byteLimit_) + " bytes");
    }
    return 0;
}

int ImapReader::readRawLine() {
    const int got = readServerLine(resultLineLimit_ > 0 ? resultLineLimit_ : kLineLimit, &tail_);
    if (got < 0) {
        line_.clear();
        lineCut_ = false;
        return got;
    }
    line_ = exchange_.line();
    lineCut_ = exchange_.lineCut();
    if (lineCut_ && resultLineLimit_ > 0 &&
        (Text::startsWithNoCase(line_, "* SEARCH") || Text::startsWithNoCase(line_, "* SORT"))) {
        // Cut, the list would lose its last messages unseen (and "-rm" with them).
        return answerExceeded("answer to " + step_,
                              std::to_string(resultLineLimit_) + " bytes in its result line");
    }
    // A cut line may have been as long as the line reader's skip limit.
    const int counted = countAnswer(lineCut_ ? Connection::kLineSkipLimit : got, true);
    return counted < 0 ? counted : got;
}

long long ImapReader::announcedLiteral(std::size_t& brace) const {
    brace = std::string::npos;
    return literalAtEnd(lineCut_ ? std::string_view(tail_) : std::string_view(line_), brace);
}

int ImapReader::readLiteral(long long size, std::string& kept) {
    kept.clear();
    // Only the start is kept; the rest passes through a small piece.
    char chunk[kLiteralPiece];
    for (long long left = size; left > 0;) {
        const int want = static_cast<int>(std::min<long long>(left, sizeof chunk));
        const int got = connection_.read(chunk, want);
        if (got == 0) {
            // End of stream or a time-out inside the literal: the stream is
            // no longer in step with the responses.
            close();
            return status::kNegative;
        }
        if (got < 0) return got;
        const int counted = countAnswer(got, false);
        if (counted < 0) return counted;
        const std::size_t room =
            static_cast<std::size_t>(kLineLimit) - std::min<std::size_t>(kept.size(), kLineLimit);
        kept.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
        left -= got;
    }
    return 1;
}

int ImapReader::foldLiterals() {
    // S: * LIST () "/" {7}
    // S: a"b\c d
    for (;;) {
        std::size_t brace = 0;
        const long long size = announcedLiteral(brace);
        if (size < 0) return 0;
        if (size > literalLimit) {
            refuse("the server announced a literal beyond the limit");
            close();
            return status::kNegative;
        }
        std::string content;
        const int read = readLiteral(size, content);
        if (read < 0) return read;
        if (lineCut_) {
            // The line is full already: the literal and its rest add nothing.
            std::string kept = std::move(line_);
            const int rest = readRawLine();
            if (rest < 0) return rest;
            line_ = std::move(kept);
            lineCut_ = true;
            continue;
        }
        std::string folded = line_.substr(0, brace);
        folded.push_back('"');
        for (const char c : content) {
            if (c == '\\' || c == '"') folded.push_back('\\');
            folded.push_back(c);
        }
        folded.push_back('"');
        const int rest = readRawLine();
        if (rest < 0) return rest;
        folded += line_;
        if (folded.size() > static_cast<std::size_t>(kLineLimit)) {
            folded.resize(static_cast<std::size_t>(kLineLimit));
            lineCut_ = true;
        }
        line_ = std::move(folded);
    }
}

int ImapReader::readFoldedLine(bool fold) {
    int result = readRawLine();
    if (result >= 0 && fold) result = foldLiterals();
    if (result < 0) return result;
    describe(line_);
    trace(line_);
    return static_cast<int>(line_.size());
}

int ImapReader::readUntagged() {
    const int result = readFoldedLine(true);
    if (result < 0) return result;
    if (!line_.empty() && line_[0] == '*') apply(UntaggedLine::parse(line_, lineCut_));
    return 0;
}

void ImapReader::apply(const UntaggedLine& line) {
    using Kind = UntaggedLine::Kind;
    if (line.capabilities) {
        if (line.idle) idleCapable_ = true;
        if (line.sort) sortCapable_ = true;
        if (line.move) moveCapable_ = true;
        if (line.uidPlus) uidPlusCapable_ = true;
        saslOffer_.noteCapabilities(line_);
    }
    // The server means these words for the user (RFC 3501 7.1).
    if (line.alert) std::cerr << Text::printable(line_) << std::endl;
    switch (line.kind) {
        case Kind::list:
            if (line.noSelect) break;
            if (line.trash && trashFolder_.empty()) trashFolder_ = SharedString(line.folder);
            if (folderQueue_.count() < kMaxFolders)
                folderQueue_.pushBack(SharedString(line.folder));
            if (folderStore_.count() < kMaxFolders)
                folderStore_.pushBack(SharedString(line.folder));
            break;
        case Kind::ok:
            if (line.uidValidity) uidValidity_ = *line.uidValidity;
            if (line.uidNext) uidNext_ = *line.uidNext;
            if (line.unseen) unseen_ = *line.unseen;
            break;
        case Kind::results: {
            const std::size_t room = std::min<std::size_t>(existsCount_, kMaxTableEntries);
            results_.assign(line.results.begin(),
                            line.results.begin() +
                                static_cast<std::ptrdiff_t>(std::min(room, line.results.size())));
            haveResults_ = true;
            messageTotal = static_cast<int>(results_.size());
            break;
        }
        case Kind::exists:
            existsCount_ = line.number;
            resizeTables(line.number);
            if (!haveResults_) messageTotal = clampToInt(line.number);
            break;
        case Kind::recent:
            recent_ = line.number;
            break;
        case Kind::expunge:
            expunge(line.number);
            break;
        case Kind::fetch: {
            const std::uint32_t n = line.number;
            if (n < 1 || n > existsCount_ || n > static_cast<std::uint32_t>(kMaxTableEntries))
                break;
            const std::size_t index = n - 1;
            if (line.uid) {
                if (uids_.size() <= index) uids_.resize(index + 1, 0);
                uids_[index] = *line.uid;
            }
            if (line.size) {
                if (sizes_.size() <= index) sizes_.resize(index + 1, 0);
                totalSize += static_cast<long long>(*line.size) - sizes_[index];
                sizes_[index] = *line.size;
            }
            // S: * 3 FETCH (FLAGS (\Seen \Deleted))   (also as the answer to a STORE)
            if (line.deleted) {
                if (deleted_.size() <= index) deleted_.resize(index + 1, false);
                deleted_[index] = *line.deleted;
            }
            break;
        }
        case Kind::capability:
        case Kind::other:
            break;
    }
}

void ImapReader::expunge(std::uint32_t number) {
    // S: * 3 EXPUNGE      (the later messages move down by one)
    if (number < 1 || number > existsCount_) return;
    const std::size_t index = number - 1;
    if (index < uids_.size()) uids_.erase(uids_.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < sizes_.size()) {
        totalSize -= sizes_[index];
        sizes_.erase(sizes_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (index < deleted_.size())
        deleted_.erase(deleted_.begin() + static_cast<std::ptrdiff_t>(index));
    --existsCount_;
    if (!haveResults_) messageTotal = clampToInt(existsCount_);
}

void ImapReader::resetTables() {
    forgetAhead();
    lastHeaderUid_ = 0;
    walkNext_ = 0;
    headersAhead_ = kFirstHeadersAhead;
    uids_.clear();
    sizes_.clear();
    deleted_.clear();
    results_.clear();
    haveResults_ = false;
    existsCount_ = 0;
    messageTotal = 0;
    totalSize = 0;
}

void ImapReader::resizeTables(std::uint32_t count) {
    // Messages that still exist keep their UIDs and sizes: new mail arriving
    // during a session must not make the messages already listed unreachable.
    const std::size_t room = std::min<std::size_t>(count, kMaxTableEntries);
    if (uids_.size() > room) uids_.resize(room);
    if (deleted_.size() > room) deleted_.resize(room);
    if (sizes_.size() > room) {
        sizes_.resize(room);
        totalSize = 0;
        for (const std::uint32_t size : sizes_) totalSize += size;
    }
    if (results_.size() > room) {
        results_.resize(room);
        if (haveResults_) messageTotal = static_cast<int>(results_.size());
    }
}

int ImapReader::checkTagged() {
    // S: 7 OK [CAPABILITY IMAP4rev1 SORT IDLE] Logged in
    bool otherTag = false;
    const int result = ImapSession::checkTagged(line_, session_.tag(), &otherTag);
    const std::string_view line = withoutLineEnd(line_);
    if (otherTag) {
        std::cerr << "Sequence error, got: " << Text::printable(firstWord(line, 255))
                  << ", expected: " << session_.tag() << std::endl;
        return status::kNegative;
    }
    const std::size_t code = Text::findNoCase(line, "[CAPABILITY ");
    if (code != std::string_view::npos) {
        UntaggedLine::readCapabilities(line.substr(code, line.find(']', code) - code), idleCapable_,
                                       sortCapable_, moveCapable_, uidPlusCapable_);
    }
    return result;
}

int ImapReader::readReply() {
    for (;;) {
        const int result = readUntagged();
        if (result < 0) return result;
        if (line_.empty() || line_[0] != '*') break;
    }
    return checkTagged();
}

// ---- commands ----

int ImapReader::sendCommand(const Command& line) {
    if (!isConnected()) return status::kNegative;
    // A fetch ahead still on its way is read first: the answers come in the
    // order of their commands.
    if (!pendingWindow_.empty() && !readingAhead_) {
        readAhead();
        if (!isConnected()) return status::kNegative;
    }
    if (line.wire().size() + 2 >= static_cast<std::size_t>(kCommandBufferSize)) {
        refuse("the command is too long");
        return status::kNegative;
    }
    // Each message may bring a line of its own (a size table, flag changes).
    // The step is named from the trace, which never shows the password.
    const std::string_view shown(line.trace());
    beginAnswer(shown.substr(std::min(shown.find(' ') + 1, shown.size())),
                std::min<std::uint32_t>(existsCount_, kMaxTableEntries));
    session_.use(line);
    const int sent = RemoteMailboxReader::sendCommand(line);
    return sent < 0 ? sent : status::kOk;
}

int ImapReader::sendCommand(std::string_view text) {
    return sendCommand(session_.command(text));
}

int ImapReader::command(const Command& line) {
    const int sent = sendCommand(line);
    if (sent < 0) return sent;
    return readReply();
}

int ImapReader::command(std::string_view text) {
    return command(session_.command(text));
}

bool ImapReader::quoted(const SharedString& value, std::string& out) {
    if (!exchange_.accepts(value.view(), "a name or password")) {
        describe(exchange_.failure().reason);
        return false;
    }
    return ImapQuote::quote(value.view(), out);
}

bool ImapReader::lineSafe(const SharedString& value) {
    if (exchange_.accepts(value.view(), "a search, sort or section text")) return true;
    describe(exchange_.failure().reason);
    return false;
}

Result ImapReader::finished(int got, Result::Commit point) {
    return outcome(got, step_, point);
}

Result ImapReader::open(const SharedString& host, const SharedString& service) {
    step_ = "greeting";
    resetTables();
    uidValidity_ = uidNext_ = recent_ = unseen_ = currentUid_ = 0;
    flags_ = SharedString();
    sortCapable_ = idleCapable_ = moveCapable_ = uidPlusCapable_ = idling_ = loggedIn_ = false;
    session_.resetTags();
    saslOffer_ = OAuthMechanism::Offer();
    selectedFolder = SharedString();

    const int connected =
        openConnection(host, service.empty() ? SharedString(useSsl ? "993" : "143") : service);
    if (connected < 0) return finished(connected);
    beginAnswer("greeting", 0);
    int result = readUntagged();
    // S: Proxy ready, say where to          (a firewall's own banner)
    // S: * OK IMAP4rev1 server ready
    for (int skipped = 0; result == 0 && !firewall.empty() && (line_.empty() || line_[0] != '*') &&
                          skipped < kMaxBannerLines;
         ++skipped) {
        result = readUntagged();
    }
    if (result < 0) return finished(result);
    // S: * OK IMAP4rev1 server ready      (or PREAUTH; BYE is a refusal)
    if (!Text::startsWithNoCase(line_, "* OK") && !Text::startsWithNoCase(line_, "* PREAUTH")) {
        describe("the greeting is no OK: " + Text::printable(line_));
        return finished(status::kNegative);
    }
    result = command("CAPABILITY");
    if (result > 0 && useTls && !useSsl) result = startSecureSession(host);
    // S: 1 OK Capability completed    (over TLS, when it was asked for)
    return finished(result);
}

int ImapReader::startSecureSession(const SharedString& host) {
    return session_.startTls(*this, exchange_, host);
}

Result ImapReader::login(const SharedString& user, const SharedString& secret) {
    step_ = "LOGIN";
    if (!isConnected()) return finished(status::kNegative);
    SharedString name(ImapQuote::stripQuotes(user.view()));
    const SharedString word(ImapQuote::stripQuotes(secret.view()));
    resetTables();
    std::string refusal;
    const OAuthMechanism::Kind oauth =
        OAuthMechanism::choose(sasl, saslOffer_, !saslOffer_.loginDisabled, refusal);
    if (!refusal.empty()) {
        describe(refusal);
        return finished(status::kNegative);
    }
    const int result = oauth != OAuthMechanism::Kind::none
                           ? oauthLogin(oauth, name, word)
                           : session_.login(*this, name, word, referralService(), kMaxReferrals);
    if (result < 1) return finished(result);
    loggedIn_ = true;
    userName = name;
    password = word;
    // S: 2 OK Logged in
    return finished(status::kOk);
}

int ImapReader::oauthLogin(OAuthMechanism::Kind kind, const SharedString& user,
                           const SharedString& token) {
    std::string reason;
    // With SASL-IR a token goes with the command, as far as the command buffer takes it.
    const int result = OAuthLogin::run(
        *this,
        {session_.command("AUTHENTICATE "), saslOffer_.initialResponse
                                                ? std::size_t{kCommandBufferSize - 1}
                                                : OAuthLogin::kNoInitialResponse},
        kind,
        {user.view(), token.view(), connection().host().view(), connection().service().view()},
        reason);
    describe(reason);
    return result;
}

OAuthLogin::Answer ImapReader::exchange(const Command& line, bool first) {
    using Kind = OAuthLogin::Answer::Kind;
    OAuthLogin::Answer answer;
    // A response to a challenge carries no tag.
    int result = first ? sendCommand(line) : RemoteMailboxReader::sendCommand(line);
    for (; result >= 0;) {
        result = readUntagged();
        if (result < 0 || line_.empty() || line_[0] != '*') break;
    }
    const std::string_view last = withoutLineEnd(line_);
    if (result < 0) {
        answer.result = result;
        answer.text = exchange_.failed() ? exchange_.failure().reason : said_;
    } else if (!last.empty() && last[0] == '+') {
        // S: + eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=
        answer.kind = Kind::challenge;
        answer.text = std::string(last.substr(std::min<std::size_t>(2, last.size())));
    } else {
        answer.result = checkTagged();
        answer.kind = answer.result > 0 ? Kind::accepted : Kind::refused;
        answer.text = std::string(last);
    }
    return answer;
}

int ImapReader::runCommand(const Command& line) {
    return command(line);
}

std::string_view ImapReader::lastLine() const {
    return line_;
}

int ImapReader::reopen(const SharedString& host, const SharedString& service) {
    // The session being left had nothing to confirm: the login was referred.
    static_cast<void>(closeSession());
    return open(host, service).status();
}

void ImapReader::report(std::string_view reason) {
    describe(reason);
}

void ImapReader::forgetCapabilities() {
    // What the server said in the clear no longer counts.
    sortCapable_ = idleCapable_ = moveCapable_ = uidPlusCapable_ = false;
    saslOffer_ = OAuthMechanism::Offer();
}

Result ImapReader::selectFolder(const SharedString& name) {
    step_ = "SELECT";
    // S: 4 OK [READ-WRITE] Select completed   (and the size table's OK after it)
    return finished(selectAndList(name));
}

int ImapReader::selectAndList(const SharedString& name) {
    if (!isConnected()) return status::kNegative;
    std::string folder;
    if (!quoted(name, folder)) return status::kNegative;
    resetTables();
    unseen_ = recent_ = uidNext_ = 0;
    const int result = command("SELECT " + folder);
    if (result < 0) return result;
    selectedFolder = name;
    if (messageTotal == 0) return result;
    // The flags say which messages an earlier run left marked deleted.
    return command("FETCH 1:" + std::to_string(messageTotal) +
                   (fetchFlags ? " (UID RFC822.SIZE FLAGS)" : " (UID RFC822.SIZE)"));
}

Result ImapReader::closeFolder() {
    step_ = "CLOSE";
    if (!isConnected()) return finished(status::kNegative);
    const int result = command("CLOSE");
    selectedFolder = SharedString();
    return finished(result);
}

int ImapReader::messageCount() {
    return messageTotal;
}

int ImapReader::store(const std::string& text) {
    step_ = Text::startsWith(text, "UID ") ? "UID STORE" : "STORE";
    return command(text);
}

// S: 5 OK Store completed      (the flag is set: the deletion is the server's)
Result ImapReader::deleteMessage(int number) {
    return finished(store("STORE " + std::to_string(number) + " +FLAGS (\\Deleted)"));
}

Result ImapReader::undeleteMessage(int number) {
    return finished(store("STORE " + std::to_string(number) + " -FLAGS (\\Deleted)"));
}

Result ImapReader::deleteByUid(std::uint32_t uid) {
    return finished(store("UID STORE " + std::to_string(uid) + " +FLAGS (\\Deleted)"));
}

Result ImapReader::markSeenByUid(std::uint32_t uid, bool seen) {
    return finished(
        store("UID STORE " + std::to_string(uid) + (seen ? " +" : " -") + "FLAGS (\\Seen)"));
}

Result ImapReader::undeleteByUid(std::uint32_t uid) {
    return finished(store("UID STORE " + std::to_string(uid) + " -FLAGS (\\Deleted)"));
}

Result ImapReader::copyMessage(int number, const SharedString& folder, int deleteAfterwards) {
    step_ = "COPY";
    if (!isConnected()) return finished(status::kNegative);
    std::string target;
    if (!quoted(folder, target)) return finished(status::kNegative);
    int result = command("COPY " + std::to_string(number) + " " + target);
    if (deleteAfterwards && result >= 0) {
        result = store("STORE " + std::to_string(number) + " +FLAGS (\\Deleted)");
    }
    // With the deletion: the COPY and the STORE each answered OK.
    return finished(
        result, deleteAfterwards ? Result::Commit::everyAnswered : Result::Commit::serverAccepted);
}

Result ImapReader::moveMessage(int number, const SharedString& folder) {
    step_ = moveCapable_ ? "MOVE" : "COPY";
    const int moved = move(number, folder);
    // S: 6 OK Move completed     (or COPY, STORE and UID EXPUNGE each answered OK)
    return finished(moved,
                    moveCapable_ ? Result::Commit::serverAccepted : Result::Commit::everyAnswered);
}

int ImapReader::move(int number, const SharedString& folder) {
    if (!isConnected()) return status::kNegative;
    std::string target;
    if (!quoted(folder, target)) return status::kNegative;
    const std::string message = std::to_string(number);
    // C: 4 MOVE 3 "Archive"       (RFC 6851: the server copies and expunges)
    if (moveCapable_) return command("MOVE " + message + " " + target);
    const std::uint32_t uid = messageUid(number);
    int result = command("COPY " + message + " " + target);
    if (result < 1) return result;
    result = store("STORE " + message + " +FLAGS (\\Deleted)");
    if (result < 1) return result;
    // C: 6 UID EXPUNGE 17         (RFC 4315: this message alone, not every
    // message flagged \Deleted); without it the message stays flagged.
    if (!uidPlusCapable_ || uid == 0) return result;
    return command("UID EXPUNGE " + std::to_string(uid));
}

Result ImapReader::createFolder(const SharedString& name) {
    step_ = "CREATE";
    if (!isConnected()) return finished(status::kNegative);
    std::string folder;
    if (!quoted(name, folder)) return finished(status::kNegative);
    return finished(command("CREATE " + folder));
}

Result ImapReader::deleteFolder(const SharedString& name) {
    step_ = "DELETE";
    if (!isConnected()) return finished(status::kNegative);
    std::string folder;
    if (!quoted(name, folder)) return finished(status::kNegative);
    return finished(command("DELETE " + folder));
}

Result ImapReader::renameFolder(const SharedString& oldName, const SharedString& newName) {
    step_ = "RENAME";
    if (!isConnected()) return finished(status::kNegative);
    std::string from;
    std::string to;
    if (!quoted(oldName, from) || !quoted(newName, to)) return finished(status::kNegative);
    return finished(command("RENAME " + from + " " + to));
}

Result ImapReader::listFolders(const SharedString& pattern) {
    step_ = "LIST";
    if (!isConnected()) return finished(status::kNegative);
    std::string quotedPattern;
    if (!quoted(pattern.empty() ? SharedString("*") : pattern, quotedPattern)) {
        return finished(status::kNegative);
    }
    folderQueue_.clear();
    trashFolder_ = SharedString();
    const int sent = sendCommand("LIST \"\" " + quotedPattern);
    if (sent < 0) return finished(sent);
    beginAnswer("LIST", static_cast<long long>(kMaxFolders) + existsCount_);
    // S: 3 OK List completed      (every name before it)
    return finished(readReply());
}

int ImapReader::nextFolderName(SharedString& name) {
    if (folderQueue_.popFront(name) == 1) return 1;
    // The names can be walked again.
    for (const SharedString& stored : folderStore_) folderQueue_.pushBack(stored);
    name = SharedString();
    return 0;
}

Result ImapReader::sortMessages(const SharedString& criteria, const SharedString& search) {
    step_ = "UID SORT";
    if (!isConnected()) return finished(status::kNegative);
    if (!sortCapable_) {
        // Without the search the caller would take every message of the
        // folder for a match (and delete them all with "-rm"): the search
        // still runs, and the matches keep the server's order.
        std::cerr << "Warning: the server offers no SORT; the messages are not sorted"
                  << (search.empty() ? "" : ", only searched") << std::endl;
        // The messages are not sorted: neither a success nor a failure.
        const int searched = search.empty() ? status::kNeutral : this->search(search);
        if (searched < 0) return finished(searched);
        step_ = "UID SORT";
        return finished(status::kNeutral);
    }
    if (!lineSafe(criteria) || !lineSafe(search)) return finished(status::kNegative);
    results_.clear();
    haveResults_ = true;
    messageTotal = 0;
    const ScopedValue<long long> resultLine(resultLineLimit_, resultLineBound());
    // S: 5 OK Sort completed      (the whole result line before it)
    return finished(command("UID SORT (" + criteria.str() + ") US-ASCII " +
                            (search.empty() ? std::string("ALL") : search.str())));
}

Result ImapReader::searchMessages(const SharedString& search) {
    step_ = "UID SEARCH";
    // S: 5 OK Search completed    (the whole result line before it)
    return finished(this->search(search));
}

int ImapReader::search(const SharedString& search) {
    step_ = "UID SEARCH";
    if (!isConnected()) return status::kNegative;
    if (!lineSafe(search)) return status::kNegative;
    results_.clear();
    haveResults_ = true;
    messageTotal = 0;
    const ScopedValue<long long> resultLine(resultLineLimit_, resultLineBound());
    return command("UID SEARCH " + (search.empty() ? std::string("ALL") : search.str()));
}

long long ImapReader::resultLineBound() const {
    // S: * SEARCH 1 2 ... 4294967295    (every message of the folder at most once)
    const long long messages = std::min<std::uint32_t>(existsCount_, kMaxTableEntries);
    return kLineLimit + messages * kResultBytesPerMessage;
}

std::size_t ImapReader::indexOfUid(std::uint32_t uid) const {
    if (uid == 0) return uids_.size();
    // UIDs ascend with the message numbers (RFC 3501 2.3.1.1), so the table
    // of a server that keeps to it is sorted; only one with gaps or out of
    // order needs the walk.
    auto index =
        static_cast<std::size_t>(std::lower_bound(uids_.begin(), uids_.end(), uid) - uids_.begin());
    if (index >= uids_.size() || uids_[index] != uid) {
        index =
            static_cast<std::size_t>(std::find(uids_.begin(), uids_.end(), uid) - uids_.begin());
    }
    return index;
}

bool ImapReader::isDeletedUid(std::uint32_t uid) const {
    const std::size_t index = indexOfUid(uid);
    return index < uids_.size() && index < deleted_.size() && deleted_[index];
}

long long ImapReader::messageSize(int number) {
    if (number < 1 || number > messageTotal) return 0;
    const auto index = static_cast<std::size_t>(number - 1);
    return index < sizes_.size() ? sizes_[index] : 0;
}

long long ImapReader::messageSizeByUid(std::uint32_t uid) {
    const std::size_t index = indexOfUid(uid);
    if (index >= uids_.size()) return 0;
    return index < sizes_.size() ? sizes_[index] : 0;
}

std::uint32_t ImapReader::messageUid(int number) {
    if (number < 1 || number > messageTotal) return 0;
    const auto index = static_cast<std::size_t>(number - 1);
    return index < uids_.size() ? uids_[index] : 0;
}

std::uint32_t ImapReader::resultUid(int number) {
    if (!haveResults_) return messageUid(number);
    if (number < 1 || number > messageTotal) return 0;
    const auto index = static_cast<std::size_t>(number - 1);
    return index < results_.size() ? results_[index] : 0;
}

int ImapReader::unseenCount() {
    return clampToInt(unseen_);
}

int ImapReader::recentCount() {
    return clampToInt(recent_);
}

std::uint32_t ImapReader::uidValidity() {
    return uidValidity_;
}

std::uint32_t ImapReader::uidNext() {
    return uidNext_;
}

std::uint32_t ImapReader::currentUid() {
    return currentUid_;
}

SharedString ImapReader::flagsText() {
    return flags_;
}

// ---- fetching ----

// A fetch succeeds once its literal was read to the size it announced and
// the tagged OK followed (or its header block came whole in a fetch ahead).
Result ImapReader::fetchMessage(int number) {
    step_ = "FETCH";
    if (!isConnected()) return finished(status::kNegative);
    if (number < 1 || number > messageTotal) {
        noteFailure(Result::Kind::local);
        return finished(status::kNegative);
    }
    if (parseMode == kParseHeaderOnly) {
        const int served = headerAhead(messageUid(number), static_cast<std::uint32_t>(number));
        if (served != 0) return finished(served, Result::Commit::readToSize);
    }
    const char* form = parseMode == kParseNormal       ? "BODY[]"
                       : parseMode == kParseHeaderOnly ? "BODY.PEEK[HEADER]"
                                                       : "BODY.PEEK[]";
    return finished(fetch(false, static_cast<std::uint32_t>(number),
                          std::string("(UID FLAGS ") + form + ")", Decoding::none, false),
                    Result::Commit::readToSize);
}

Result ImapReader::fetchByUid(std::uint32_t uid) {
    step_ = "UID FETCH";
    if (!isConnected()) return finished(status::kNegative);
    if (parseMode == kParseHeaderOnly) {
        const int served = headerAhead(uid, 0);
        if (served != 0) return finished(served, Result::Commit::readToSize);
    }
    const char* form = parseMode == kParseNormal       ? "BODY[]"
                       : parseMode == kParseHeaderOnly ? "BODY.PEEK[HEADER]"
                                                       : "BODY.PEEK[]";
    return finished(
        fetch(true, uid, std::string("(UID FLAGS ") + form + ")", Decoding::none, false),
        Result::Commit::readToSize);
}

Result ImapReader::fetchSection(std::uint32_t uid, const SharedString& section,
                                const SharedString& encoding) {
    step_ = "UID FETCH";
    if (!isConnected()) return finished(status::kNegative);
    if (!lineSafe(section)) return finished(status::kNegative);
    Decoding decoding = Decoding::none;
    if (Text::equalsNoCase(encoding.view(), "base64")) decoding = Decoding::base64;
    if (Text::equalsNoCase(encoding.view(), "quoted-printable"))
        decoding = Decoding::quotedPrintable;
    return finished(fetch(true, uid, "(UID FLAGS BODY[" + section.str() + "])", decoding, true),
                    Result::Commit::readToSize);
}

bool ImapReader::fetchAnswerFits(const UntaggedLine& answer, bool byUid, std::uint32_t id,
                                 bool checkUid) {
    // S: * 4 FETCH (UID 21 ...)      (while 3, or UID 17, was asked for)
    const std::string_view afterStar = std::string_view(line_).substr(2);
    const std::size_t blank = afterStar.find(' ');
    const std::string word = blank == std::string_view::npos
                                 ? std::string()
                                 : firstWord(withoutLineEnd(afterStar.substr(blank + 1)), 1023);
    const bool isFetch = answer.kind == UntaggedLine::Kind::fetch;
    if (!byUid && answer.number != id) {
        std::cerr << "Message nbr missmatch: got = " << answer.number << ", expected = " << id
                  << std::endl;
        return false;
    }
    if (!isFetch) {
        std::cerr << "Message missmatch: got = " << Text::printable(word) << ", expected = FETCH"
                  << std::endl;
        return false;
    }
    if (byUid && checkUid && answer.uid.value_or(0) != id) {
        std::cerr << "Message nbr missmatch: got = " << answer.uid.value_or(0)
                  << ", expected = " << id << std::endl;
        return false;
    }
    return true;
}

int ImapReader::drainFetch() {
    int result = foldLiterals();
    if (result >= 0) {
        if (!line_.empty() && line_[0] == '*') apply(UntaggedLine::parse(line_, lineCut_));
        result = readReply();
    }
    return result < status::kNegative ? result : status::kNegative;
}

bool ImapReader::isOtherResponse(const UntaggedLine& line) const {
    // S: * 4 EXISTS
    // S: * 3 FETCH (FLAGS (\Seen))       (a flag change, not the data asked for)
    // S: * OK [ALERT] System shutdown in 10 minutes
    using Kind = UntaggedLine::Kind;
    if (line.kind == Kind::fetch) return !line.messageData;
    if (line.kind != Kind::other) return true;
    // Status and other untagged lines ("* OK", "* NO", "* FLAGS (...)"):
    // only a line that names a message number could be a misplaced answer.
    const std::string_view rest = std::string_view(line_).substr(2);
    return rest.empty() || rest[0] < '0' || rest[0] > '9';
}

int ImapReader::fetchAnswer(const std::string& request, bool byUid, std::uint32_t id, bool fold) {
    const int sent = sendCommand(request);
    if (sent < 0) return sent;
    for (;;) {
        const int read = readFoldedLine(fold);
        if (read < 0) return read;

        // S: * 3 FETCH (UID 17 FLAGS (\Seen) BODY[] {342}
        if (line_.size() < 2 || line_[0] != '*' || line_[1] != ' ') {
            // Only the tagged line: the server had nothing to send. An OK
            // without the message is no message read.
            if (checkTagged() > 0) noteFailure(Result::Kind::incomplete);
            return status::kNegative;
        }
        UntaggedLine answer = UntaggedLine::parse(line_, lineCut_);
        if (isOtherResponse(answer)) {
            // The server may send these at any time: they change the state,
            // and the answer asked for is still to come. A literal at the
            // end of such a line is part of it, not the message.
            if (!fold) {
                const int folded = foldLiterals();
                if (folded < 0) return folded;
                answer = UntaggedLine::parse(line_, lineCut_);
            }
            apply(answer);
            continue;
        }
        // The UID may come after the message's literal; it is checked there.
        const bool uidLater = byUid && !fold && !answer.uid && announcedLiteral() >= 0;
        if (!fetchAnswerFits(answer, byUid, id, !uidLater)) return drainFetch();
        currentUid_ = answer.uid.value_or(0);
        flags_ = flagsIn(line_);
        return 1;
    }
}

int ImapReader::fetch(bool byUid, std::uint32_t id, const std::string& items, Decoding decoding,
                      bool section) {
    // The literal that may end the first line is the message: it is not folded.
    const int answered = fetchAnswer(
        (byUid ? "UID FETCH " : "FETCH ") + std::to_string(id) + " " + items, byUid, id, false);
    if (answered < 1) return answered;
    const long long size = announcedLiteral();
    if (size >= 0) {
        // S: * 1 FETCH (UID 5 BODY[] {5000000000000}
        // Its bytes cannot be skipped safely, so the connection ends here.
        if (size > literalLimit) {
            sizeBeyondLimit(size, literalLimit);
            refuse("the server announced a literal beyond the limit");
            close();
            return status::kNegative;
        }
        // The literal is read by its size, decoded as the section asks.
        const ScopedValue<decltype(exactSize)> bySize(exactSize, 1);
        const ScopedValue<int> base64(base64AtStart, decoding == Decoding::base64 ? 1 : 0);
        const ScopedValue<int> quoted(quotedPrintableAtStart,
                                      decoding == Decoding::quotedPrintable ? 1 : 0);
        parseMessage(size, section ? 1 : 0);
        if (bytesRead != size) {
            // The connection ended or went silent inside the message.
            close();
            noteFailure(Result::Kind::incomplete);
            return status::kNegative;
        }
        // S:  UID 17 FLAGS (\Seen))
        const bool uidKnown = currentUid_ != 0;
        const int rest = readUntagged();
        if (rest < 0) return rest;
        if (flags_.empty()) flags_ = flagsIn(line_);
        if (!uidKnown) {
            // The rest of the answer, after its literal, as an item list.
            const UntaggedLine after = UntaggedLine::parse("* 0 FETCH (" + line_, lineCut_);
            currentUid_ = after.uid.value_or(0);
            if (byUid && currentUid_ != id) {
                std::cerr << "Message nbr missmatch: got = " << currentUid_ << ", expected = " << id
                          << std::endl;
                // What was parsed is another message (or one of unknown UID).
                clearParts();
                headers.clear();
                clearHeaderFields();
                const int ended = readReply();
                return ended < status::kNegative ? ended : status::kNegative;
            }
        }
    } else {
        // No message text (NIL): nothing of the previous message may stay.
        clearParts();
        headers.clear();
        clearHeaderFields();
    }
    currentMessage = clampToInt(id);
    return readReply();
}

Result ImapReader::fetchStructure(int number) {
    step_ = "FETCH";
    const int answered =
        fetchAnswer("FETCH " + std::to_string(number) + " (UID FLAGS BODYSTRUCTURE)", false,
                    static_cast<std::uint32_t>(number), true);
    if (answered < 1) return finished(answered);
    return finished(takeStructure());
}

Result ImapReader::fetchStructureByUid(std::uint32_t uid) {
    step_ = "UID FETCH";
    // S: * 3 FETCH (UID 17 BODYSTRUCTURE (...))   (the UID comes unasked)
    const int answered =
        fetchAnswer("UID FETCH " + std::to_string(uid) + " (BODYSTRUCTURE)", true, uid, true);
    if (answered < 1) return finished(answered);
    return finished(takeStructure());
}

int ImapReader::takeStructure() {
    bodyParts.clear();
    structureText = SharedString();
    const std::size_t item = Text::findNoCase(line_, "BODYSTRUCTURE");
    const std::size_t open = item == std::string::npos ? item : line_.find('(', item);
    if (open != std::string::npos) {
        structureText = SharedString(balancedList(line_, open));
        BodyStructure::parse(structureText.view(), bodyParts);
    }
    return readReply();
}

// ---- header ranges ----

int ImapReader::fetchHeaderRange(std::uint32_t firstUid, std::uint32_t lastUid,
                                 const RangeSink& take) {
    return shown(headerRange(firstUid, lastUid, take));
}

int ImapReader::fetchHeaderSet(const std::vector<std::uint32_t>& uids, const RangeSink& take) {
    return shown(headerSet(uids, take));
}

int ImapReader::headerRange(std::uint32_t firstUid, std::uint32_t lastUid, const RangeSink& take) {
    if (!isConnected()) return status::kNegative;
    if (firstUid == 0 || lastUid < firstUid) {
        refuse("the UID range is empty");
        return status::kNegative;
    }
    const int sent =
        sendCommand("UID FETCH " + std::to_string(firstUid) + ":" + std::to_string(lastUid) +
                    " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
    if (sent < 0) return sent;
    return readHeaderSet(firstUid, lastUid, static_cast<std::uint64_t>(lastUid - firstUid) + 1,
                         take);
}

int ImapReader::headerSet(const std::vector<std::uint32_t>& uids, const RangeSink& take) {
    if (!isConnected()) return status::kNegative;
    if (uids.empty() || std::find(uids.begin(), uids.end(), 0u) != uids.end()) {
        refuse("the UID set is empty");
        return status::kNegative;
    }
    std::string set;
    for (const std::uint32_t uid : uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
    const auto [low, high] = std::minmax_element(uids.begin(), uids.end());
    const int sent = sendCommand("UID FETCH " + set + " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
    if (sent < 0) return sent;
    return readHeaderSet(*low, *high, uids.size(), take);
}

int ImapReader::readHeaderSet(std::uint32_t firstUid, std::uint32_t lastUid, std::uint64_t count,
                              const RangeSink& take) {
    // No message has two UIDs: more answers than that are an endless answer.
    std::uint64_t answersLeft = count;
    for (;;) {
        // The literal that may end the line is a header block: it is not folded.
        const int read = readFoldedLine(false);
        if (read < 0) return read;
        // S: 5 OK Fetch completed      (also when no message lies in the range)
        if (line_.size() < 2 || line_[0] != '*' || line_[1] != ' ') return checkTagged();

        // S: * 3 FETCH (UID 17 FLAGS (\Seen) RFC822.SIZE 2208 BODY[HEADER] {342}
        const UntaggedLine answer = UntaggedLine::parse(line_, lineCut_);
        if (isOtherResponse(answer)) {
            // S: * 4 FETCH (FLAGS (\Seen))      (between the answers)
            const int folded = foldLiterals();
            if (folded < 0) return folded;
            apply(UntaggedLine::parse(line_, lineCut_));
            continue;
        }
        if (answer.kind != UntaggedLine::Kind::fetch) {
            fetchAnswerFits(answer, true, firstUid);
            return drainFetch();
        }
        if (answersLeft-- == 0) {
            return answerExceeded("answer to " + step_, "one message for each UID of the range");
        }
        RangeMessage message;
        message.number = answer.number;
        message.uid = answer.uid.value_or(0);
        message.size = answer.size;
        const int taken = takeRangeHeader(firstUid, lastUid, message);
        if (taken < 1) return taken;
        currentUid_ = message.uid;
        currentMessage = clampToInt(message.uid);
        if (!take(message)) {
            const int ended = readReply();
            return ended < status::kNegative ? ended : status::kNeutral;
        }
        // Each message's answer gets the limits a fetch of it alone would have.
        beginAnswer("UID FETCH", std::min<std::uint32_t>(existsCount_, kMaxTableEntries));
    }
}

int ImapReader::takeRangeHeader(std::uint32_t firstUid, std::uint32_t lastUid,
                                RangeMessage& message) {
    flags_ = flagsIn(line_);
    const long long size = announcedLiteral();
    if (size < 0 && capture_ != nullptr) {
        capture_->nil = true;
    } else if (size < 0) {
        // No header text (NIL): nothing of the message before may stay.
        clearParts();
        headers.clear();
        clearHeaderFields();
    } else {
        // S: * 1 FETCH (UID 5 BODY[] {5000000000000}
        // Its bytes cannot be skipped safely, so the connection ends here.
        if (size > literalLimit) {
            sizeBeyondLimit(size, literalLimit);
            refuse("the server announced a literal beyond the limit");
            close();
            return status::kNegative;
        }
        if (capture_ != nullptr) {
            // Kept as it came, and parsed when the message's turn comes.
            const int kept = readLiteralInto(
                size, kMaxBytesAhead - std::min(bytesAhead_, kMaxBytesAhead), capture_->bytes);
            if (kept < 0) return kept;
            capture_->whole = capture_->bytes.size() == static_cast<std::size_t>(size);
        } else {
            // A header block, read by its size, whatever parseMode says.
            const ScopedValue<int> headerOnly(parseMode, kParseHeaderOnly);
            const ScopedValue<decltype(exactSize)> bySize(exactSize, 1);
            const ScopedValue<int> base64(base64AtStart, 0);
            const ScopedValue<int> quoted(quotedPrintableAtStart, 0);
            parseMessage(size, 0);
        }
        if (capture_ == nullptr && bytesRead != size) {
            // The connection ended or went silent inside the header block.
            clearParts();
            headers.clear();
            clearHeaderFields();
            close();
            return status::kNegative;
        }
        // S:  UID 17 FLAGS (\Seen))
        const int rest = readUntagged();
        if (rest < 0) {
            clearParts();
            headers.clear();
            clearHeaderFields();
            return rest;
        }
        if (flags_.empty()) flags_ = flagsIn(line_);
        if (message.uid == 0 || !message.size) {
            // The rest of the answer, after its literal, as an item list.
            const UntaggedLine after = UntaggedLine::parse("* 0 FETCH (" + line_, lineCut_);
            if (message.uid == 0) message.uid = after.uid.value_or(0);
            if (!message.size) message.size = after.size;
        }
    }
    if (message.uid < firstUid || message.uid > lastUid) {
        std::cerr << "Message nbr missmatch: got = " << message.uid << ", expected = " << firstUid
                  << ":" << lastUid << std::endl;
        // What was parsed is another message (or one of unknown UID).
        clearParts();
        headers.clear();
        clearHeaderFields();
        const int ended = size < 0 ? drainFetch() : readReply();
        return ended < status::kNegative ? ended : status::kNegative;
    }
    return 1;
}

// ---- header blocks fetched ahead ----

LineSource& ImapReader::messageSource() {
    return aheadSource_ != nullptr ? *aheadSource_ : RemoteMailboxReader::messageSource();
}

bool ImapReader::isPendingAhead(std::uint32_t uid) const {
    return std::binary_search(pendingWindow_.begin(), pendingWindow_.end(), uid);
}

void ImapReader::forgetAhead() {
    // The answer of a fetch ahead that was sent is read, or the next reply
    // would be taken from it.
    if (!pendingWindow_.empty() && isConnected() && !readingAhead_) readAhead();
    pendingWindow_.clear();
    ahead_.clear();
    askedAhead_.clear();
    shownWindow_.clear();
    olderWindow_.clear();
    bytesAhead_ = 0;
}

std::vector<std::uint32_t> ImapReader::walkFrom(std::uint32_t previous, std::uint32_t uid,
                                                std::size_t count) {
    const bool inResults =
        haveResults_ && std::find(results_.begin(), results_.end(), uid) != results_.end();
    const std::vector<std::uint32_t>& order = inResults ? results_ : uids_;
    const auto at = std::find(order.begin(), order.end(), uid);
    if (at == order.end() || at == order.begin() || *(at - 1) != previous) return {};
    const std::size_t start = static_cast<std::size_t>(at - order.begin());
    const std::size_t end = std::min(order.size(), start + count);
    walkInResults_ = inResults;
    walkNext_ = end;
    return std::vector<std::uint32_t>(order.begin() + static_cast<std::ptrdiff_t>(start),
                                      order.begin() + static_cast<std::ptrdiff_t>(end));
}

int ImapReader::headerAhead(std::uint32_t uid, std::uint32_t number) {
    if (uid == 0 || !fetchHeadersAhead) return 0;
    const std::uint32_t previous = lastHeaderUid_;
    lastHeaderUid_ = uid;
    auto found = ahead_.find(uid);
    if (found == ahead_.end()) {
        if (isPendingAhead(uid)) {
            readAhead();
        } else {
            // One a fetch ahead asked for and did not get is fetched on its
            // own, so that its absence is reported as it always was.
            if (askedAhead_.count(uid) != 0) return 0;
            // Only a walk (this fetch follows the one before it) fetches
            // ahead: a single header fetch stays one message.
            std::vector<std::uint32_t> next = walkFrom(previous, uid, headersAhead_);
            if (next.empty()) return 0;
            if (sendAhead(std::move(next)) >= 0) readAhead();
        }
        if (!isConnected()) return status::kNegative;
        // The server makes the next stretch while this one is shown.
        sendNextAhead();
        found = ahead_.find(uid);
        if (found == ahead_.end()) return 0;
    }
    const AheadHeader& block = found->second;
    flags_ = block.flags;
    currentUid_ = uid;
    if (block.nil) {
        // No header text (NIL): nothing of the previous message may stay.
        clearParts();
        headers.clear();
        clearHeaderFields();
    } else {
        MemoryLineSource source(block.bytes);
        const ScopedValue<LineSource*> from(aheadSource_, &source);
        const ScopedValue<decltype(exactSize)> bySize(exactSize, 1);
        const ScopedValue<int> base64(base64AtStart, 0);
        const ScopedValue<int> quoted(quotedPrintableAtStart, 0);
        parseMessage(static_cast<long long>(block.bytes.size()), 0);
    }
    currentMessage = clampToInt(number != 0 ? number : uid);
    return 1;
}

int ImapReader::sendAhead(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.empty() || uids.front() == 0) return status::kNegative;
    // C: 9 UID FETCH 11:40,52,60:61 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])
    // The set stays well inside the command buffer; what does not fit is
    // fetched by a later fetch ahead (or on its own).
    std::string set;
    std::size_t taken = 0;
    while (taken < uids.size() && set.size() + 24 < kCommandBufferSize / 2) {
        std::size_t end = taken;
        while (end + 1 < uids.size() && uids[end + 1] == uids[end] + 1) ++end;
        if (!set.empty()) set += ',';
        set += std::to_string(uids[taken]);
        if (end > taken) set += ':' + std::to_string(uids[end]);
        taken = end + 1;
    }
    uids.resize(taken);
    const int sent = sendCommand("UID FETCH " + set + " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
    if (sent >= 0) pendingWindow_ = std::move(uids);
    return sent;
}

int ImapReader::sendNextAhead() {
    const std::vector<std::uint32_t>& order = walkInResults_ ? results_ : uids_;
    if (!fetchHeadersAhead || walkNext_ >= order.size() || !isConnected()) return 0;
    headersAhead_ = std::min(headersAhead_ * 2, kMaxHeadersAhead);
    const std::size_t end = std::min(order.size(), walkNext_ + headersAhead_);
    std::vector<std::uint32_t> next(order.begin() + static_cast<std::ptrdiff_t>(walkNext_),
                                    order.begin() + static_cast<std::ptrdiff_t>(end));
    walkNext_ = end;
    const int sent = sendAhead(std::move(next));
    // Sent now, not with the next read: the server works while the window
    // before is shown.
    if (sent >= 0) connection_.flush();
    return sent;
}

int ImapReader::readAhead() {
    std::vector<std::uint32_t> window = std::move(pendingWindow_);
    pendingWindow_.clear();
    if (window.empty()) return 0;
    // Two windows are kept: the one shown and the one before it.
    for (const std::uint32_t uid : olderWindow_) {
        const auto found = ahead_.find(uid);
        if (found != ahead_.end()) {
            bytesAhead_ -= std::min(bytesAhead_, found->second.bytes.size());
            ahead_.erase(found);
        }
        askedAhead_.erase(uid);
    }
    olderWindow_ = std::move(shownWindow_);
    shownWindow_ = window;
    askedAhead_.insert(window.begin(), window.end());
    AheadHeader block;
    const ScopedValue<AheadHeader*> into(capture_, &block);
    const ScopedValue<bool> reading(readingAhead_, true);
    return readHeaderSet(window.front(), window.back(), window.size(),
                         [&](const RangeMessage& message) {
                             if (std::binary_search(window.begin(), window.end(), message.uid) &&
                                 (block.nil || block.whole)) {
                                 block.flags = flags_;
                                 bytesAhead_ += block.bytes.size();
                                 ahead_.insert_or_assign(message.uid, std::move(block));
                             }
                             block = AheadHeader();
                             return true;
                         });
}

int ImapReader::readLiteralInto(long long size, std::size_t room, std::string& kept) {
    kept.clear();
    const bool keep = size <= static_cast<long long>(room);
    if (keep) kept.reserve(static_cast<std::size_t>(size));
    char chunk[kLiteralPiece];
    for (long long left = size; left > 0;) {
        const int want = static_cast<int>(std::min<long long>(left, sizeof chunk));
        const int got = connection_.read(chunk, want);
        if (got <= 0) {
            // End of stream or a time-out inside the literal: the stream is
            // no longer in step with the responses.
            kept.clear();
            close();
            return got < 0 ? got : status::kNegative;
        }
        if (keep) kept.append(chunk, static_cast<std::size_t>(got));
        left -= got;
    }
    return 1;
}

// ---- idle ----

int ImapReader::startIdle() {
    return shown(idleStart());
}

int ImapReader::idleStart() {
    if (!isConnected()) return status::kNegative;
    if (!idleCapable_) return status::kNeutral;
    const int sent = sendCommand("IDLE");
    if (sent < 0) return sent;
    for (;;) {
        // S: + idling
        const int read = readUntagged();
        if (read < 0) return read;
        if (!line_.empty() && line_[0] == '+') {
            idling_ = true;
            return 1;
        }
        if (line_.empty() || line_[0] != '*') {
            checkTagged();
            return status::kNeutral;
        }
    }
}

int ImapReader::waitIdle(int seconds) {
    return shown(idleWait(seconds));
}

int ImapReader::idleWait(int seconds) {
    if (!idling_) return 0;
    for (int left = seconds; left > 0; --left) {
        if (!isConnected()) {
            idling_ = false;
            return status::kNegative;
        }
        const int ready = connection_.waitReadable(1, 0);
        if (ready < 0) {
            idling_ = false;
            return ready;
        }
        if (ready == 0) continue;
        // S: * 4 EXISTS
        beginAnswer("IDLE", 0);
        const int read = readUntagged();
        if (read < 0) {
            idling_ = false;
            return read;
        }
        if (!line_.empty() && line_[0] != '*' && line_[0] != '+') {
            // The server ended the idle state by itself.
            idling_ = false;
            checkTagged();
        }
        return left;
    }
    return 0;
}

int ImapReader::endIdle() {
    return shown(idleEnd());
}

int ImapReader::idleEnd() {
    const bool wasIdling = idling_;
    idling_ = false;
    if (!isConnected()) return status::kNegative;
    if (!wasIdling) return 0;
    // C: DONE   (no tag: it ends the IDLE command)
    const int sent = RemoteMailboxReader::sendCommand(Command("DONE"));
    if (sent < 0) return sent;
    // S: 5 OK Idle completed
    const int result = readReply();
    return result > 0 ? 0 : result;
}

// ---- session ----

Result ImapReader::closeSession() {
    step_ = purge && loggedIn_ ? "CLOSE" : "LOGOUT";
    const int ended = endSession();
    // S: 9 OK Logout completed     (after CLOSE's OK with "-purge")
    const Result result = finished(ended);
    // Ending the transport commits nothing more.
    static_cast<void>(RemoteMailboxReader::closeSession());
    return result;
}

int ImapReader::endSession() {
    // With purge the deleted messages go only when CLOSE succeeds; a LOGOUT
    // without its completion leaves the end of the session unconfirmed.
    int ended = 1;
    if (isConnected()) {
        if (idling_) idleEnd();
        const bool wasLoggedIn = loggedIn_;
        loggedIn_ = false;
        if (purge && wasLoggedIn) {
            ended = endingStep("CLOSE");
            selectedFolder = SharedString();
        }
        if (wasLoggedIn) {
            // A failed CLOSE is what the caller must hear of, not the LOGOUT after it.
            const std::string closeFailure = ended < 1 ? said_ : "";
            const int loggedOut = endingStep("LOGOUT");
            if (ended == 1) ended = loggedOut;
            if (!closeFailure.empty()) {
                describe(closeFailure);
                step_ = "CLOSE";
            }
        }
    } else if (loggedIn_ && purge) {
        ended = status::kNegative;
        describe("the connection ended before CLOSE: no message was expunged");
    }
    loggedIn_ = false;
    idling_ = false;
    return ended < 1 ? status::kNegative : ended;
}

int ImapReader::endingStep(std::string_view name) {
    step_.assign(name);
    if (!isConnected()) {
        describe(std::string(name) + " was not sent: the connection had ended");
        return status::kNegative;
    }
    said_.clear();
    const int result = command(name);
    if (result >= 1) return result;
    describeFailedStep(name);
    return status::kNegative;
}

}  // namespace vandra
