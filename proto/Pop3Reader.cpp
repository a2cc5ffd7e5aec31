#include "proto/Pop3Reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>

#include "base/ScopedValue.h"
#include "base/Status.h"
#include "base/Text.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

// A number at the start of text (after blanks), clamped to the 64-bit range;
// false when there is none.
bool leadingNumber(const char*& text, long long& value) {
    while (*text == ' ' || *text == '\t') ++text;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text) return false;
    value = errno == ERANGE ? (parsed < 0 ? LLONG_MIN : LLONG_MAX) : parsed;
    text = end;
    return true;
}

// S: 1 whqtswO00WBw418f9t5JxYwZ
// The number and the unique id of one line of a UIDL answer; false for a
// line that holds no such pair or an id that RFC 1939 does not allow.
bool uniqueIdLine(std::string_view line, long long& number, std::string_view& id) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // Ten digits hold every message number; more is no number of this mailbox.
    if (at == 0 || at > 10 || at == line.size() || (line[at] != ' ' && line[at] != '\t'))
        return false;
    number = std::stoll(std::string(line.substr(0, at)));
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    id = line.substr(at);
    if (id.empty() || id.size() > Pop3Reader::kMaxUniqueIdLength) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7e;
    });
}

int clampToInt(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

Pop3Reader::~Pop3Reader() = default;

int Pop3Reader::readReply() {
    // S: +OK 2 320
    const int got = readServerLine(kReplyLimit);
    // A line that never ends still shows its start in the report.
    if (got > 0 || exchange_.failure().kind == Exchange::Failure::Kind::endlessLine)
        describe(exchange_.line());
    if (got < 1) return got;
    switch (said_.empty() ? '\0' : said_[0]) {
        case '+':
            return status::kOk;
        case '-':
            return status::kNegative;
        default:
            return status::kNeutral;
    }
}

int Pop3Reader::command(const Command& line) {
    const std::string_view shown = line.trace();
    step_.assign(shown.substr(0, std::min(shown.find(' '), shown.size())));
    said_.clear();
    const int sent = sendCommand(line);
    if (sent < 0) return sent;
    return readReply();
}

OAuthLogin::Answer Pop3Reader::exchange(const Command& line, bool) {
    using Kind = OAuthLogin::Answer::Kind;
    OAuthLogin::Answer answer;
    answer.result = command(line);
    std::string_view reply(said_);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
    answer.text = std::string(reply);
    // S: + eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=   / S: +OK Logged in.   / S: -ERR ...
    if (answer.result < 0 && exchange_.failed()) {
        answer.kind = Kind::failed;
        answer.text = exchange_.failure().reason;
    } else if (reply == "+" || Text::startsWith(reply, "+ ")) {
        answer.kind = Kind::challenge;
        answer.text = std::string(reply.substr(std::min<std::size_t>(2, reply.size())));
    } else {
        answer.kind = answer.result > 0 ? Kind::accepted : Kind::refused;
    }
    return answer;
}

Result Pop3Reader::open(const SharedString& host, const SharedString& service) {
    step_ = "greeting";
    const int greeted = greet(host, service);
    // S: +OK POP3 server ready
    return outcome(greeted, step_, Result::Commit::serverAccepted);
}

int Pop3Reader::greet(const SharedString& host, const SharedString& service) {
    sizes_.clear();
    uniqueIds_.clear();
    numbersById_.clear();
    messageTotal = 0;
    totalSize = 0;
    said_.clear();
    const int connected = openConnection(host, service.empty() ? SharedString("110") : service);
    if (connected < 0) return connected;
    int result = readReply();
    // S: Proxy ready, say where to          (a firewall's own banner)
    // S: +OK POP3 server ready
    for (int skipped = 0; result == 0 && !firewall.empty() && skipped < kMaxBannerLines;
         ++skipped) {
        result = readReply();
    }
    // C: STLS
    // S: +OK Begin TLS negotiation now.
    if (result > 0 && useTls && !useSsl) result = switchToTls(command(Command("STLS")), host);
    return result;
}

Result Pop3Reader::login(const SharedString& user, const SharedString& password) {
    step_ = sasl != OAuthMechanism::Kind::none ? "AUTH" : "USER";
    const int loggedIn = logIn(user, password);
    // S: +OK 2 320      (STAT; then LIST to its "." line when there are messages)
    return outcome(loggedIn, step_, Result::Commit::serverAccepted);
}

int Pop3Reader::logIn(const SharedString& user, const SharedString& password) {
    if (!isConnected()) return status::kNegative;
    // A line break inside a value would end the command early and start
    // another; neither command goes out then.
    if (!exchange_.accepts(user.view(), "the user name or password") ||
        !exchange_.accepts(password.view(), "the user name or password")) {
        describe(exchange_.failure().reason);
        return status::kNegative;
    }
    if (user.length() + 7 > kWorkBufferSize || password.length() + 7 > kWorkBufferSize) {
        refuse("the user name or password is too long");
        return status::kNegative;
    }

    sizes_.clear();
    uniqueIds_.clear();
    numbersById_.clear();
    messageTotal = 0;
    totalSize = 0;
    deletionsMarked_ = false;
    deletionRefused_ = false;
    const bool oauth = sasl != OAuthMechanism::Kind::none;
    std::string reason;
    // RFC 5034: the AUTH line with its initial response within 255 bytes.
    int result = oauth ? OAuthLogin::run(*this, {Command("AUTH "), 255}, sasl,
                                         {user.view(), password.view(), connection().host().view(),
                                          connection().service().view()},
                                         reason)
                       : command(Command("USER ").value(user.view(), "the user name or password"));
    if (oauth) describe(reason);
    if (result <= 0) return result;
    if (!oauth)
        result = command(Command("PASS ").secret(password.view(), "the user name or password"));
    if (result <= 0) return result;
    result = command(Command("STAT"));
    if (result <= 0) {
        describeFailedStep("STAT");
        return result;
    }

    // S: +OK 2 320
    const char* text = said_.c_str();
    while (*text != '\0' && *text != ' ') ++text;
    long long count = 0;
    if (!leadingNumber(text, count) || count < 0) count = 0;
    messageTotal = clampToInt(count);
    if (messageTotal == 0) return result;

    result = command(Command("LIST"));
    if (result > 0) result = readListing();
    if (result <= 0) describeFailedStep("LIST");
    return result;
}

int Pop3Reader::readListing() {
    // One line per message is what a listing holds; a server that goes on
    // past the limits would keep the reader busy without end.
    const Exchange::Limits limits{answerLineLimit(messageTotal), answerByteLimit(messageTotal)};
    Exchange::Progress listing;
    for (;;) {
        const int got = exchange_.readReplyLine(Exchange::Rule::dotEnded, kReplyLimit, replyWaits,
                                                limits, listing);
        if (exchange_.failure().kind == Exchange::Failure::Kind::tooLong)
            return answerExceeded("LIST answer", exchange_.failure().reason);
        if (got < 1) return got;
        describe(exchange_.line());
        // S: 1 1205
        // S: .
        const char* text = said_.c_str();
        if (text[0] == '.') return got;
        if (text[0] == '+') continue;
        long long number = 0;
        long long size = 0;
        if (!leadingNumber(text, number) || !leadingNumber(text, size)) continue;
        // A size beyond the 64-bit range was kept at its end by leadingNumber;
        // fetchMessage refuses every size beyond what is read, so nothing here
        // can wrap.
        const long long kept = std::max(size, 0LL);
        if (number >= 1 && number <= messageTotal) sizes_[static_cast<int>(number)] = kept;
        totalSize = kept > LLONG_MAX - totalSize ? LLONG_MAX : totalSize + kept;
    }
}

int Pop3Reader::readUniqueIds() {
    return shown(listUniqueIds());
}

int Pop3Reader::listUniqueIds() {
    uniqueIds_.clear();
    numbersById_.clear();
    if (!isConnected()) return status::kNegative;
    if (messageTotal == 0) return status::kOk;
    said_.clear();
    // C: UIDL
    // S: -ERR Unknown command        (no ids: the session goes on by number)
    const int answer = command(Command("UIDL"));
    if (answer == status::kNegative && Text::startsWith(said_, "-") && isConnected()) return answer;
    int result = answer;
    if (answer > 0) {
        result = readUniqueIdListing();
    } else if (answer == status::kNeutral) {
        result = status::kNegative;
    }
    if (result > 0) return result;
    uniqueIds_.clear();
    numbersById_.clear();
    // The rest of the answer could come as the reply to the next command.
    if (isConnected()) {
        describeFailedStep("UIDL");
        close();
    }
    return result < 0 ? result : status::kNegative;
}

int Pop3Reader::readUniqueIdListing() {
    const Exchange::Limits limits{answerLineLimit(messageTotal), answerByteLimit(messageTotal)};
    Exchange::Progress listing;
    // Numbers listed twice keep no id: which line is right cannot be told.
    std::set<int> listedTwice;
    for (;;) {
        const int got = exchange_.readReplyLine(Exchange::Rule::dotEnded, kReplyLimit, replyWaits,
                                                limits, listing);
        if (exchange_.failure().kind == Exchange::Failure::Kind::tooLong)
            return answerExceeded("UIDL answer", exchange_.failure().reason);
        if (got < 1) return got;
        const std::string& line = exchange_.line();
        describe(line);
        // S: 2 QhdPYR:00WBw1Ph7x7
        // S: .
        if (listing.ended) break;
        long long number = 0;
        std::string_view id;
        if (exchange_.lineCut() || !uniqueIdLine(line, number, id) || number < 1 ||
            number > messageTotal)
            continue;
        const int n = static_cast<int>(number);
        if (listedTwice.count(n) != 0) continue;
        if (uniqueIds_.erase(n) != 0) {
            listedTwice.insert(n);
            continue;
        }
        uniqueIds_.emplace(n, std::string(id));
    }
    // An id that two messages share names neither of them.
    std::set<std::string, std::less<>> shared;
    for (const auto& [number, id] : uniqueIds_) {
        if (!numbersById_.emplace(id, number).second) shared.insert(id);
    }
    for (const std::string& id : shared) {
        numbersById_.erase(id);
        std::erase_if(uniqueIds_, [&](const auto& entry) { return entry.second == id; });
    }
    return status::kOk;
}

std::string_view Pop3Reader::uniqueId(int number) const {
    const auto found = uniqueIds_.find(number);
    return found == uniqueIds_.end() ? std::string_view() : std::string_view(found->second);
}

int Pop3Reader::numberOfUniqueId(std::string_view id) const {
    const auto found = numbersById_.find(id);
    return found == numbersById_.end() ? 0 : found->second;
}

int Pop3Reader::messageCount() {
    return messageTotal;
}

long long Pop3Reader::messageSize(int number) {
    if (number < 1 || number > messageTotal) return 0;
    const auto found = sizes_.find(number);
    return found == sizes_.end() ? 0 : found->second;
}

Result Pop3Reader::deleteMessage(int number) {
    step_ = "DELE";
    int result = status::kNegative;
    if (isConnected()) {
        deletionsMarked_ = true;
        result = command(Command("DELE " + std::to_string(number)));
        if (result < 1) deletionRefused_ = true;
    }
    // S: +OK message 1 deleted      (marked: QUIT makes it take effect)
    return outcome(result, step_, Result::Commit::serverAccepted);
}

int Pop3Reader::skipToEndOfMessage() {
    // What a message may hold past its own limit before the server is taken
    // for one that never ends.
    const long long limit = answerLimit_ + answerByteLimit(0);
    long long answerBytes = dotted_.taken();
    char line[1024];
    bool lineStart = dotted_.atLineStart();
    for (;;) {
        const int got = connection_.readLine(line, static_cast<int>(sizeof line));
        if (got <= 0) return status::kNegative;
        answerBytes += got;
        if (answerBytes > limit) {
            return answerExceeded("message", std::to_string(limit) +
                                                 " bytes (three times its "
                                                 "listed size and more)");
        }
        const std::string_view piece(line, static_cast<std::size_t>(got));
        if (lineStart && (piece == ".\r\n" || piece == ".\n")) return 1;
        lineStart = line[got - 1] == '\n';
    }
}

Result Pop3Reader::fetchMessage(int number) {
    step_ = parseMode == kParseHeaderOnly ? "TOP" : "RETR";
    const int fetched = retrieve(number);
    // The message came to its "." line, within what it may hold.
    return outcome(fetched, step_, Result::Commit::readToSize);
}

int Pop3Reader::retrieve(int number) {
    if (!isConnected()) return status::kNegative;
    if (number < 1 || number > messageTotal) {
        noteFailure(Result::Kind::local);
        return status::kNegative;
    }
    const std::string request = (parseMode == kParseHeaderOnly ? "TOP " : "RETR ") +
                                std::to_string(number) +
                                (parseMode == kParseHeaderOnly ? " 1" : "");
    // The listed size is only an estimate here: the message ends at its "." line.
    const long long estimate = messageSize(number);
    // S: 1 99999999999999
    // A message listed beyond the largest one read is not asked for: it
    // could not be read whole, and stays on the server.
    if (estimate > ParserLimits::kMaxMessageBytes) {
        return sizeBeyondLimit(estimate, ParserLimits::kMaxMessageBytes);
    }
    const int result = command(Command(request));
    if (result <= 0) return result;

    // A message may run to three times its listed size (the largest one read
    // at most); one that goes on past that (and a line more) is taken for an
    // answer that never ends and not read to its end.
    const long long kept = std::min(3 * estimate, ParserLimits::kMaxMessageBytes);
    answerLimit_ = kept + ParserLimits::kCapacitySlack + ParserLimits::kLineLimit;
    dotted_.setLimit(answerLimit_);
    // The parser reads up to the "." line, not a byte count.
    const ScopedValue<decltype(exactSize)> toEndLine(exactSize, 0);
    const int parsed = parseMessage(estimate, 0);
    currentMessage = number;

    if (!dotted_.endMarkSeen()) {
        // The parser stopped before the end of the message: what it holds is
        // not the whole message, and the rest must not be taken for replies.
        // After a wait that ran out (or a failed read) the rest is not waited
        // for a second time.
        if (!isConnected() || dotted_.failed() || skipToEndOfMessage() != 1) close();
        noteFailure(Result::Kind::incomplete);
        return status::kNegative;
    }
    if (dotted_.taken() > kept + ParserLimits::kCapacitySlack) {
        noteFailure(Result::Kind::tooLong);
        return status::kNegative;
    }
    return parsed;
}

Result Pop3Reader::closeSession() {
    // The server deletes the marked messages only once it has answered QUIT
    // (RFC 1939 section 6): without that answer they may all still be there.
    step_ = "QUIT";
    const bool deleting = deletionsMarked_;
    int ended = 1;
    if (isConnected()) {
        ended = command(Command("QUIT"));
        if (ended < 1) describeFailedStep("QUIT");
    } else if (deletionsMarked_) {
        ended = status::kNegative;
        describe("the connection ended before QUIT: no message was deleted");
    }
    // S: +OK bye      (every DELE of the session answered yes before it)
    const Result result = outcome(ended < 1 ? status::kNegative : ended, step_,
                                  deleting && !deletionRefused_ ? Result::Commit::everyAnswered
                                                                : Result::Commit::serverAccepted);
    deletionsMarked_ = false;
    sizes_.clear();
    uniqueIds_.clear();
    numbersById_.clear();
    messageTotal = 0;
    deletionRefused_ = false;
    // Ending the transport commits nothing more.
    static_cast<void>(RemoteMailboxReader::closeSession());
    return result;
}

}  // namespace vandra
