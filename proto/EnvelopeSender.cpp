#include "proto/EnvelopeSender.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "compose/MessageWriter.h"
#include "proto/WireOutput.h"

namespace vandra {

EnvelopeSender::EnvelopeSender() {
    connection_.setTimeout(Connection::startingTimeout(kTimeoutSeconds));
}

EnvelopeSender::~EnvelopeSender() {
    // Only this base's goodbye can run here: the protocol part is already gone.
    EnvelopeSender::closeSession();
}

int EnvelopeSender::closeSession() {
    // A server that never said a word gets no goodbye: waiting for its answer
    // would only add another full wait to the one that already failed.
    if (connection_.isConnected() && heardFromServer_) static_cast<void>(quit());
    return connection_.close();
}

Result EnvelopeSender::open(const SharedString& hostList, const SharedString& serviceName) {
    hosts = hostList;
    service = serviceName;
    connection_.setImplicitTls(useSsl != 0);
    const Result result = openFirstHost();
    if (result.failed() && useSsl && !connection_.lastTlsError().empty())
        return settle(failureOf(Result::Kind::tlsFailed, currentStep,
                                "TLS failed: " + connection_.lastTlsError().str(),
                                result.status()));
    return settle(result);
}

Result EnvelopeSender::openFirstHost() {
    std::string_view rest = hosts.view();
    for (;;) {
        const std::size_t end = rest.find_first_of(", ");
        // connect says goodbye to an earlier server first, by these fields.
        const int result = connection_.connect(SharedString(rest.substr(0, end)), service);
        heardFromServer_ = false;
        currentStep = "greeting";
        if (result > 0) {
            // The introduction of a firewall or proxy goes out before the
            // greeting is read.
            if (!preamble.empty()) connection_.send(preamble.text(), preamble.length());
            return readReply();
        }
        const std::size_t next =
            end == std::string_view::npos ? end : rest.find_first_not_of(", ", end);
        if (next == std::string_view::npos)
            return failureOf(Result::Kind::lost, currentStep, {}, result);
        rest.remove_prefix(next);
    }
}

int EnvelopeSender::readReplyLine() {
    return readReplyLines(Exchange::Rule::oneLine, {});
}

int EnvelopeSender::readReplyLines(Exchange::Rule rule, const Exchange::Limits& limits,
                                   const Exchange::LineSink& each) {
    // One-second waits, no more of them than the connection's time-out allows.
    const int limit = connection_.timeout();
    const int waits = limit > 0 ? std::min(kReplyWaits, limit) : kReplyWaits;
    exchange_.tracing = verbose >= 1;
    const int got = exchange_.readReply(rule, kStatusSize - 1, waits, limits, each);
    using Kind = Exchange::Failure::Kind;
    const Kind failure = exchange_.failure().kind;
    if (got > 0 || failure == Kind::endlessLine || failure == Kind::tooLong)
        heardFromServer_ = true;
    // A line that never ended: its start is all the caller can be shown.
    reply = got > 0 || failure == Kind::endlessLine ? exchange_.line() : exchange_.failure().reason;
    if (failure == Kind::tooLong) reply = "reply of too many lines";
    return got;
}

int EnvelopeSender::sendCommand(const Command& command) {
    exchange_.tracing = verbose >= 1;
    const int sent = exchange_.send(command);
    if (sent < 0) reply = exchange_.failure().reason;
    return sent;
}

Result EnvelopeSender::failureOf(Result::Kind kind, std::string failedStep, std::string line,
                                 int code) {
    if (code < -1)
        return Result::failure(Result::Kind::lost, std::move(failedStep), std::move(line), -code);
    return Result::failure(kind, std::move(failedStep), std::move(line));
}

Result EnvelopeSender::answer(int code) const {
    if (code > 0) return Result::committed(Result::Commit::serverAccepted, code, reply);
    // A read or a send that failed says why; anything else is the server's no.
    const Result::Kind kind =
        exchange_.failed() ? exchange_.result(currentStep).kind() : Result::Kind::refused;
    return failureOf(kind, currentStep, reply, code);
}

Result EnvelopeSender::finalAnswer(Result answered) const {
    // S: 250 2.0.0 Ok: queued as 4F2A1   (S: 354 here is no delivery)
    if (answered.failed() || (!reply.empty() && reply.front() == '2')) return answered;
    return Result::failure(Result::Kind::refused, currentStep, reply);
}

Result EnvelopeSender::refusal(Result::Kind kind, std::string why) const {
    return Result::failure(kind, currentStep, std::move(why));
}

std::string EnvelopeSender::writeFailureReason(int error) const {
    return exchange_.writeFailure(error);
}

int EnvelopeSender::replyClass() const {
    const char first = reply.empty() ? '\0' : reply.front();
    if (first < '0' || first > '9') return 0;
    return first <= '3' ? 1 : -1;
}

Result EnvelopeSender::readReply() {
    const int got = readReplyLine();
    // A line without a reply code is no answer at all (another service on
    // the port, or a broken server): never a success.
    return settle(answer(got < 0 ? got : replyClass() == 0 ? -1 : replyClass()));
}

Result EnvelopeSender::quit() {
    currentStep = "QUIT";
    if (sendCommand(Command("QUIT")) < 0) return settle(answer(-1));
    // The work is done or has failed already: the answer is waited for only
    // briefly.
    const Connection::ShorterTimeout brief(connection_, kGoodbyeSeconds);
    return readReply();
}

int EnvelopeSender::sendContent(const char* data, int length) {
    return connection_.send(data, length);
}

void EnvelopeSender::abandonMessage() {
    // The server is inside the data of a message that must not be
    // delivered: only closing the connection makes it drop what it got. A
    // QUIT now would be taken for more data.
    if (!noDotTerminator) connection_.close();
}

Result EnvelopeSender::sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                       const SharedString& to, const SharedString& subject,
                                       const char* body, int bodyLength,
                                       const SharedString& contentBase, const SharedString& cc,
                                       const SharedString& bcc, const SharedString& errorsTo) {
    Envelope message{from, replyTo, subject, body, bodyLength, contentBase, errorsTo};
    message.to = &to;
    message.cc = &cc;
    message.bcc = &bcc;
    return settle(deliver(message));
}

Result EnvelopeSender::sendWithLists(const SharedString& from, const SharedString& replyTo,
                                     const PointerQueue<SharedString>& to,
                                     const SharedString& subject, const char* body, int bodyLength,
                                     const SharedString& contentBase,
                                     const PointerQueue<SharedString>& cc,
                                     const PointerQueue<SharedString>& bcc,
                                     const SharedString& errorsTo) {
    Envelope message{from, replyTo, subject, body, bodyLength, contentBase, errorsTo};
    message.toList = &to;
    message.ccList = &cc;
    message.bccList = &bcc;
    return settle(deliver(message));
}

Result EnvelopeSender::writeContent(const Envelope& m) {
    WireOutput wire([this](const char* data, int length) { return sendContent(data, length); },
                    !noDotTerminator);
    MessageWriter writer(*this, wire, [&wire] { return wire.error(); });
    const char* note = sentNote();
    const int written =
        m.hasLists() ? writer.writeWithLists(m.from, m.replyTo, *m.toList, m.subject, m.body,
                                             m.bodyLength, m.contentBase, *m.ccList, m.errorsTo)
                     : writer.writeWithStrings(m.from, m.replyTo, *m.to, m.subject, m.body,
                                               m.bodyLength, m.contentBase, *m.cc, m.errorsTo);
    currentStep = "end of data";
    if (written < 0) {
        // The server is inside the data of a message that must not be
        // delivered: it must drop what it got.
        abandonMessage();
        return settle(messageFailure(writer, written));
    }
    // C: .   (the end of data; its answer is the commit point)
    if (!noDotTerminator) sendContent(".\r\n", 3);
    if (verbose >= 1) {
        std::printf("%s\n", note);
        std::fflush(stdout);
    }
    writer.reportProgress();
    if (!noDotTerminator) return readReply();
    // No reply follows that would push buffered output out.
    connection_.flush();
    return settle(Result::committed(Result::Commit::readToSize));
}

}  // namespace vandra
