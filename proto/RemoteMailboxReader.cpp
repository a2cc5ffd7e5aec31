#include "proto/RemoteMailboxReader.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "base/Text.h"

namespace vandra {

RemoteMailboxReader::RemoteMailboxReader() : replyWaits(Connection::startingTimeout(kReplyWaits)) {
    connection_.setTimeout(Connection::startingTimeout(kTimeoutSeconds));
    // The readers' trace goes where their other output goes.
    exchange_.traceStream = &std::cout;
}

RemoteMailboxReader::~RemoteMailboxReader() = default;

Result RemoteMailboxReader::open(const SharedString& host, const SharedString& service) {
    // A connection commits nothing: the protocol readers' greetings do.
    return outcome(openConnection(host, service), "connect", Result::Commit::nothingToDo);
}

int RemoteMailboxReader::openConnection(const SharedString& host, const SharedString& service) {
    noted_.reset();
    connection_.setClientCertificate(clientCertificate);
    connection_.setSecurityLevel(securityLevel);
    connection_.setImplicitTls(useSsl != 0);
    const int connected = connection_.connect(host, service);
    if (connected < 0) {
        if (useSsl && !connection_.lastTlsError().empty())
            describe("TLS failed: " + connection_.lastTlsError().str());
        return connected;
    }
    if (!preamble.empty()) {
        const SharedString line = preamble + "\r\n";
        const int sent = connection_.send(line.text(), line.length());
        if (sent < 0) return sent;
    }
    return 1;
}

LineSource& RemoteMailboxReader::messageSource() {
    if (exactSize) return wire_;
    dotted_.restart();
    return dotted_;
}

int RemoteMailboxReader::readServerLine(int size, std::string* tail) {
    exchange_.tracing = verbose != 0;
    // The server hung up, or sent a line without end: either way nothing more
    // can be read in step (the connection is closed), and -1 says so.
    return exchange_.readLine(size, replyWaits, tail);
}

int RemoteMailboxReader::sendCommand(const Command& command) {
    noted_.reset();
    exchange_.tracing = verbose != 0;
    const int sent = exchange_.send(command);
    if (exchange_.failure().kind == Exchange::Failure::Kind::unsafeValue)
        describe(exchange_.failure().reason);
    return sent;
}

int RemoteMailboxReader::switchToTls(int accepted, const SharedString& host) {
    // Going on in the clear would send the password where TLS was asked for.
    const int started = exchange_.startTls(accepted, host);
    if (started < 1) describe(exchange_.failure().reason);
    return started;
}

Result RemoteMailboxReader::outcome(int got, std::string step, Result::Commit point) {
    using Kind = Result::Kind;
    const std::optional<Kind> noted = std::exchange(noted_, std::nullopt);
    std::string line = said_;
    if (got > 0) return reported(Result::committed(point, got, std::move(line)));
    if (got == 0) return reported(Result::failure(Kind::neutral, std::move(step), std::move(line)));
    // The status stays the integer it was: -errno only for a lost connection.
    if (got < -1) {
        return reported(Result::failure(Kind::lost, std::move(step), std::move(line), -got));
    }
    if (noted) return reported(Result::failure(*noted, std::move(step), std::move(line)));
    if (exchange_.failed()) {
        const Result failed = exchange_.result(step);
        return reported(Result::failure(failed.kind(), std::move(step), std::move(line)));
    }
    // S: -ERR no such message      (or a tagged NO or BAD)
    const Kind kind = isConnected() || !line.empty() ? Kind::refused : Kind::notConnected;
    return reported(Result::failure(kind, std::move(step), std::move(line)));
}

int RemoteMailboxReader::shown(int got) {
    return outcome(got, {}, Result::Commit::serverAccepted).status();
}

void RemoteMailboxReader::describe(std::string_view text) {
    if (replyLine.empty()) return;
    // The line is text up to a NUL, as the C string replyLine shows it.
    text = text.substr(0, std::min(text.find('\0'), replyLine.size() - 1));
    said_.assign(text);
}

void RemoteMailboxReader::refuse(std::string_view reason) {
    describe("Refused: " + std::string(reason));
}

void RemoteMailboxReader::describeFailedStep(std::string_view step) {
    const std::string said = Text::printable(said_);
    describe(said.empty() ? std::string(step) + " was not answered"
                          : std::string(step) + " was not accepted: " + said);
}

void RemoteMailboxReader::trace(std::string_view text) const {
    if (verbose) std::cout << Text::printable(text) << std::endl;
}

long long RemoteMailboxReader::answerLineLimit(long long expectedLines) {
    return std::max(expectedLines, 0LL) + kMaxExtraLines;
}

long long RemoteMailboxReader::answerByteLimit(long long expectedLines) {
    return std::max(expectedLines, 0LL) * kExpectedLineBytes + kMaxAnswerBytes;
}

int RemoteMailboxReader::answerExceeded(std::string_view what, std::string_view limit) {
    std::cerr << "Stopped reading: the server's " << what << " exceeds " << limit
              << "; the connection is closed" << std::endl;
    close();
    noteFailure(Result::Kind::tooLong);
    return -1;
}

int RemoteMailboxReader::sizeBeyondLimit(long long size, long long limit) {
    const std::string text = "Not read: the server gives the message's size as " +
                             std::to_string(size) + " bytes, beyond the limit of " +
                             std::to_string(limit) + " bytes";
    std::cerr << text << std::endl;
    describe(text);
    noteFailure(Result::Kind::tooLong);
    return -1;
}

}  // namespace vandra
