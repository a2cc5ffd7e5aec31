#include "proto/RemoteMailboxReader.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "base/Text.h"

namespace vandra {

RemoteMailboxReader::RemoteMailboxReader() : replyWaits(Connection::startingTimeout(kReplyWaits)) {
    connection_.setTimeout(Connection::startingTimeout(kTimeoutSeconds));
    // The readers' trace goes where their other output goes.
    exchange_.traceStream = &std::cout;
}

RemoteMailboxReader::~RemoteMailboxReader() = default;

int RemoteMailboxReader::open(const SharedString& host, const SharedString& service) {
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

void RemoteMailboxReader::describe(std::string_view text) {
    if (replyLine.empty()) return;
    const std::size_t count = std::min(text.size(), replyLine.size() - 1);
    std::copy_n(text.data(), count, replyLine.data());
    replyLine[count] = '\0';
}

void RemoteMailboxReader::refuse(std::string_view reason) {
    describe("Refused: " + std::string(reason));
}

void RemoteMailboxReader::describeFailedStep(std::string_view step) {
    const std::string said =
        replyLine[0] != '\0' ? Text::printable(replyLine.data()) : std::string();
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
    return -1;
}

int RemoteMailboxReader::sizeBeyondLimit(long long size, long long limit) {
    const std::string text = "Not read: the server gives the message's size as " +
                             std::to_string(size) + " bytes, beyond the limit of " +
                             std::to_string(limit) + " bytes";
    std::cerr << text << std::endl;
    describe(text);
    return -1;
}

}  // namespace vandra
