#include "proto/ImapAppender.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "base/Text.h"
#include "proto/ImapQuote.h"
#include "proto/ImapSession.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The text after the first whitespace-separated words of a line, with the
// whitespace before it skipped.
std::string_view afterWords(std::string_view line, int words) {
    for (int i = 0; i < words; ++i) {
        while (!line.empty() && Text::isSpace(line.front())) line.remove_prefix(1);
        while (!line.empty() && !Text::isSpace(line.front())) line.remove_prefix(1);
    }
    while (!line.empty() && Text::isSpace(line.front())) line.remove_prefix(1);
    return line;
}

bool isGreeting(std::string_view line) {
    return Text::startsWith(line, "* OK") || Text::startsWith(line, "* PREAUTH");
}

}  // namespace

ImapAppender::ImapAppender() {
    // The message travels as a literal of exact size: no transparency dots
    // and no end line.
    noDotTerminator = 1;
}

int ImapAppender::setFolder(const SharedString& name) {
    if (name.empty()) return 0;
    folder = name;
    return 1;
}

int ImapAppender::sendContent(const char* data, int length) {
    if (!collecting_) return connection_.send(data, length);
    if (data != nullptr && length > 0) {
        // Beyond a few hundred KiB the message waits in a private file.
        if (!message_.spilled() &&
            message_.size() + static_cast<std::size_t>(length) > ParserLimits::kMemoryPerPart) {
            message_.spill(ContentBuffer::temporaryDirectory());
        }
        message_.append(std::string_view(data, static_cast<std::size_t>(length)));
    }
    return static_cast<int>(std::min<std::size_t>(message_.size(), INT_MAX));
}

int ImapAppender::readServerLine() {
    reply.clear();
    const int got = readReplyLine();
    return got < 0 ? got : 1;
}

Result ImapAppender::readReply() {
    return settle(answer(replyCode()));
}

int ImapAppender::replyCode() {
    if (awaitingGreeting_) {
        const int got = readServerLine();
        if (got < 0) return got;
        // S: * OK ready   (or * PREAUTH); "* BYE" or a line of another
        // service is a refusal (a firewall's own lines come first when a
        // preamble was sent; open skips them).
        const bool chatter = !preamble.empty() && reply.front() != '*';
        if (!chatter && !isGreeting(reply)) return -1;
        awaitingGreeting_ = false;
        return 1;
    }
    // S: * CAPABILITY IMAP4rev1 ... / * 3 EXISTS / 3 OK done
    const int got =
        readReplyLines(Exchange::Rule::tagged, {kReplyLineLimit, 0}, [this](std::string_view line) {
            if (Text::startsWith(line, "* CAPABILITY ")) capabilities_ = withoutLineEnd(line);
        });
    if (got < 0) return got;
    return ImapSession::checkTagged(reply, session_.tag());
}

int ImapAppender::sendCommand(const Command& line) {
    // The step is the command word after the tag, never its arguments.
    const std::string_view command = afterWords(line.trace(), 1);
    currentStep = std::string(command.substr(0, command.find(' ')));
    session_.use(line);
    return EnvelopeSender::sendCommand(line);
}

Result ImapAppender::startSecureSession() {
    // Going on in the clear would send the password where TLS was asked for.
    if (!ImapSession::offers(capabilities_, "STARTTLS")) {
        close();
        return refusal(Result::Kind::tlsRefused, "the server does not offer STARTTLS");
    }
    return answer(session_.startTls(*this, exchange_, host()));
}

Result ImapAppender::open(const SharedString& hostList, const SharedString& serviceName) {
    awaitingGreeting_ = true;
    session_.resetTags();
    capabilities_.clear();
    const Result greeting = EnvelopeSender::open(hostList, serviceName);
    if (greeting.failed()) return greeting;
    if (!isConnected()) return settle(failureOf(Result::Kind::closed, currentStep, reply, -1));
    if (!preamble.empty()) {
        // A firewall's own lines come before the server's "* OK" greeting.
        for (int lines = 1; reply.front() != '*'; ++lines) {
            if (lines >= kReplyLineLimit)
                return settle(refusal(Result::Kind::refused, "no greeting from the server"));
            const int got = readServerLine();
            if (got < 0) return settle(answer(got));
        }
        if (!isGreeting(reply)) return settle(answer(-1));
    }
    awaitingGreeting_ = false;
    session_.resetTags();
    const int sent = sendCommand(session_.command("CAPABILITY"));
    if (sent < 0) return settle(answer(sent));
    const int code = replyCode();
    if (code > 0 && useTls && !useSsl) return settle(startSecureSession());
    return settle(answer(code));
}

Result ImapAppender::quit() {
    // C: 5 LOGOUT / S: * BYE / S: 5 OK
    if (awaitingGreeting_ || session_.tag() < 1) {
        // Nothing was said to this server yet: there is no one to take leave of.
        close();
        return Result::committed(Result::Commit::nothingToDo);
    }
    if (sendCommand(session_.command("LOGOUT")) < 0) return settle(answer(-1));
    // The work is done or has failed already: the answer is waited for only
    // briefly.
    const Connection::ShorterTimeout brief(connection_, kGoodbyeSeconds);
    return readReply();
}

Result ImapAppender::login(const SharedString& userName, const SharedString& secret) {
    user = SharedString(ImapQuote::stripQuotes(userName.view()));
    password = SharedString(ImapQuote::stripQuotes(secret.view()));
    OAuthMechanism::Offer offer;
    offer.noteCapabilities(capabilities_);
    std::string unusable;
    const OAuthMechanism::Kind oauth =
        OAuthMechanism::choose(sasl, offer, !offer.loginDisabled, unusable);
    if (!unusable.empty()) {
        currentStep = "AUTHENTICATE";
        return settle(refusal(Result::Kind::unoffered, unusable));
    }
    if (oauth != OAuthMechanism::Kind::none) return settle(oauthLogin(oauth, offer));
    // S: 2 OK LOGIN completed   (after any referral it followed)
    return settle(answer(session_.login(*this, user, password, referralService, kReferralLimit)));
}

Result ImapAppender::oauthLogin(OAuthMechanism::Kind kind, const OAuthMechanism::Offer& offer) {
    std::string reason;
    const int result = OAuthLogin::run(
        *this,
        {session_.command("AUTHENTICATE "),
         offer.initialResponse ? OAuthLogin::kAnyLength : OAuthLogin::kNoInitialResponse},
        kind, {user.view(), password.view(), host().view(), connection().service().view()}, reason);
    if (result > 0) return Result::committed(Result::Commit::serverAccepted, result, reason);
    const Result::Kind why =
        exchange_.failed() ? exchange_.result(currentStep).kind() : Result::Kind::refused;
    return failureOf(why, currentStep, reason, result);
}

OAuthLogin::Answer ImapAppender::exchange(const Command& line, bool first) {
    using Kind = OAuthLogin::Answer::Kind;
    OAuthLogin::Answer answer;
    // A response to a challenge carries no tag.
    const int sent = first ? sendCommand(line) : EnvelopeSender::sendCommand(line);
    answer.result = sent < 0 ? sent : replyCode();
    const std::string_view last = withoutLineEnd(reply);
    answer.text = std::string(last);
    if (exchange_.failed()) {
        answer.kind = Kind::failed;
    } else if (!last.empty() && last[0] == '+') {
        // S: + eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=
        answer.kind = Kind::challenge;
        answer.text = std::string(last.substr(std::min<std::size_t>(2, last.size())));
    } else {
        answer.kind = answer.result > 0 ? Kind::accepted : Kind::refused;
    }
    return answer;
}

int ImapAppender::runCommand(const Command& command) {
    const int sent = sendCommand(command);
    if (sent < 0) return sent;
    return replyCode();
}

std::string_view ImapAppender::lastLine() const {
    return reply;
}

int ImapAppender::reopen(const SharedString& host, const SharedString& service) {
    closeSession();
    return open(host, service).status();
}

void ImapAppender::report(std::string_view reason) {
    reply = reason;
}

void ImapAppender::forgetCapabilities() {
    capabilities_.clear();
}

void ImapAppender::beginMessage() {
    message_.clear();
    collecting_ = true;
}

void ImapAppender::literalSent(std::int64_t, std::int64_t, bool) {}

Result ImapAppender::appendMessage() {
    collecting_ = false;
    ContentBuffer message = std::move(message_);
    message.finishWriting();
    if (message.failed()) {
        // Nothing goes out: the literal's size must be the size of what follows.
        return refusal(Result::Kind::local,
                       std::string("the message could not be kept until it is sent: ") +
                           std::strerror(message.error()));
    }

    Command append = session_.command("APPEND ");
    ImapSession::addQuoted(append, folder.view(), "the folder name");
    append.add(" (\\Seen) {" + std::to_string(message.size()) + "}");
    int result = sendCommand(append);
    if (result < 0) return answer(result);

    // S: + Ready for literal data
    // The literal goes out only after the server asked for it: a server that
    // refused at once would take the message's lines for commands.
    reply.clear();
    result = readReplyLines(Exchange::Rule::tagged, {kReplyLineLimit, 0});
    if (result < 0) return answer(result);
    // S: 3 NO [TRYCREATE] Mailbox doesn't exist
    if (reply.front() != '+') return answer(-1);
    currentStep = "APPEND (the message)";

    const auto size = static_cast<std::int64_t>(message.size());
    std::int64_t sent = 0;
    const bool whole = message.forEachPiece([this, &result, &sent, size](std::string_view block) {
        for (std::size_t at = 0; at < block.size(); at += kLiteralPiece) {
            const std::size_t piece = std::min(kLiteralPiece, block.size() - at);
            result = connection_.send(block.data() + at, static_cast<int>(piece));
            if (result < 0) return false;
            sent += static_cast<std::int64_t>(piece);
            literalSent(sent, size, false);
        }
        return true;
    });
    literalSent(sent, size, true);
    if (result < 0) return transportFailure(currentStep, writeFailureReason(result), result);
    if (!whole) {
        // The kept message could not be read back: the literal is short, and
        // nothing that follows could be told apart from it.
        close();
        return refusal(Result::Kind::incomplete,
                       std::string("the message could not be read back while it was sent: ") +
                           std::strerror(message.error()));
    }
    result = connection_.send("\r\n", 2);
    if (result < 0) return transportFailure(currentStep, writeFailureReason(result), result);
    message.clear();
    currentStep = "APPEND (after the message)";
    // S: 4 OK [APPENDUID 1 7] APPEND completed   (the tagged OK stores it)
    return readReply();
}

Result ImapAppender::deliver(const Envelope& message) {
    if (!exchange_.accepts(folder.view(), "the folder name"))
        return refusal(Result::Kind::unsafeValue, exchange_.failure().reason);
    beginMessage();
    const Result written = writeContent(message);
    if (written.failed()) {
        // A message that could not be composed whole is not stored at all.
        collecting_ = false;
        message_.clear();
        return written;
    }
    return appendMessage();
}

}  // namespace vandra
