/*
 * Runs the command and reply steps of a line-based mail protocol over a Connection it only refers
 * to, and records why a step failed. send writes one command; readLine waits for the first byte
 * through waitForLine, then takes a line into line_; readReplyLine counts it against the limits,
 * and readReply loops until isLastLine ends the reply. A caller must look at the failure before
 * the next send or read clears it, and at the line before the next read replaces it. startTls
 * depends on both as the read of the server's answer left them.
 */
#include "net/Exchange.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "base/Text.h"

namespace vandra {

namespace {

// The size test comes first because the fourth byte is examined: "250-SIZE" continues, while "250
// OK" and a bare "250" do not.
bool isContinuation(std::string_view line) {
    // S: 250-PIPELINING
    return line.size() >= 4 && Text::isDigit(line[0]) && Text::isDigit(line[1]) &&
           Text::isDigit(line[2]) && line[3] == '-';
}

}  // namespace

std::string Exchange::lostConnection(int error) {
    return std::string("connection lost: ") + std::strerror(-error);
}

std::string Exchange::writeFailure(int error) const {
    // A peer that closed its side first and then refused what still came
    // shows as a broken pipe; a reset without a close stays "lost".
    if (error == -EPIPE) return kClosedByServer;
    // Here -1 stands for a time-out and not for a negated errno, so it must not reach strerror.
    if (error == -1)
        return "the server took no data within " + waitText(connection_.timeoutMilliseconds());
    return lostConnection(error);
}

void Exchange::fail(Failure::Kind kind, std::string reason, int error) {
    failure_.kind = kind;
    failure_.reason = std::move(reason);
    failure_.error = error;
}

Result Exchange::result(std::string step) const {
    using K = Result::Kind;
    K kind = K::incomplete;
    switch (failure_.kind) {
        case Failure::Kind::none:
            return Result::failure(K::incomplete, std::move(step), "no failure recorded");
        case Failure::Kind::notConnected: kind = K::notConnected; break;
        case Failure::Kind::unsafeValue: kind = K::unsafeValue; break;
        case Failure::Kind::timedOut: kind = K::timedOut; break;
        case Failure::Kind::closed: kind = K::closed; break;
        // A line without end and a reply over its limits become the same kind here; only failure()
        // still tells them apart.
        case Failure::Kind::endlessLine: kind = K::tooLong; break;
        case Failure::Kind::lost: kind = K::lost; break;
        case Failure::Kind::tooLong: kind = K::tooLong; break;
        case Failure::Kind::tlsRefused: kind = K::tlsRefused; break;
        case Failure::Kind::tlsFailed: kind = K::tlsFailed; break;
    }
    return Result::failure(kind, std::move(step), failure_.reason, failure_.error);
}

void Exchange::trace(std::string_view text) const {
    if (!tracing) return;
    if (traceStream != nullptr) {
        *traceStream << Text::printable(text) << std::endl;
        return;
    }
    std::printf("%s\n", Text::printable(text).c_str());
    std::fflush(stdout);
}

bool Exchange::accepts(std::string_view value, std::string_view what) {
    if (Command::isSafe(value)) return true;
    fail(Failure::Kind::unsafeValue,
         "Refused: " + std::string(what) + " holds a line break or NUL");
    return false;
}

int Exchange::send(const Command& command) {
    clearFailure();
    // Checked before the connection, so an unsafe command is reported as such even when not
    // connected, and no part of it is sent.
    if (!command.unsafeValue().empty()) {
        fail(Failure::Kind::unsafeValue,
             "Refused: " + command.unsafeValue() + " holds a line break or NUL");
        return -1;
    }
    if (!connection_.isConnected()) {
        fail(Failure::Kind::notConnected, kNotConnected);
        return -1;
    }
    std::string wire = command.wire();
    wire += "\r\n";
    const int sent = connection_.send(wire.data(), static_cast<int>(wire.size()));
    // Traced before the result is judged, so a command whose send failed still shows up.
    trace(command.trace());
    if (sent < 0) {
        // A time-out carries error 0, other failures the positive errno. A broken pipe is of kind
        // lost too, although its reason says that the server closed the connection.
        fail(sent == -1 ? Failure::Kind::timedOut : Failure::Kind::lost, writeFailure(sent),
             sent == -1 ? 0 : -sent);
        return sent;
    }
    return sent;
}

std::string Exchange::waitText(long long milliseconds) {
    // A wait without limit (-1) keeps the words it always had.
    if (milliseconds < 0) return std::to_string(milliseconds) + " seconds";
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " seconds";
    return std::to_string(milliseconds) + " milliseconds";
}

int Exchange::waitForLine(long long milliseconds) {
    // The test wait limit cuts the whole wait, as it cuts every single one.
    if (milliseconds > INT_MAX) milliseconds = INT_MAX;
    // From here on milliseconds is the limited wait, which is also the one the time-out message
    // names. A wait of 0 skips the loop and ends as a time-out without asking whether data is
    // ready.
    milliseconds = Connection::limitedWait(static_cast<int>(std::max(milliseconds, 0LL)));
    // Waits of a second at most, so that a connection closed meanwhile is noticed.
    for (long long left = milliseconds; left > 0;) {
        if (!connection_.isConnected()) {
            fail(Failure::Kind::notConnected, kNotConnected);
            return -1;
        }
        const long long step = std::min(left, 1000LL);
        // 2500 ms become waits of 1000, 1000 and 500, the last passed as 0 seconds and 500000
        // microseconds.
        const int ready = connection_.waitReadable(static_cast<int>(step / 1000),
                                                   static_cast<int>(step % 1000) * 1000);
        if (ready > 0) return 1;
        if (ready < 0) {
            fail(Failure::Kind::lost, lostConnection(ready), -ready);
            return ready;
        }
        left -= step;
    }
    // Checked once more so that a connection closed during the last step is reported as not
    // connected and not as a time-out.
    if (!connection_.isConnected()) {
        fail(Failure::Kind::notConnected, kNotConnected);
        return -1;
    }
    // The last line belongs to an earlier answer: it must not look like the
    // reply to this step.
    fail(Failure::Kind::timedOut, "no reply from the server within " + waitText(milliseconds));
    return -1;
}

int Exchange::readLine(int size, int waits, std::string* tail) {
    return readLine(size, std::chrono::milliseconds(std::max(waits, 0) * 1000LL), tail);
}

int Exchange::readLine(int size, std::chrono::milliseconds wait, std::string* tail) {
    clearFailure();
    lineCut_ = false;
    const int ready = waitForLine(wait.count());
    if (ready < 0) return ready;
    // From here on the line is this reply's, also when it fails: the end of
    // the stream must leave no earlier line behind.
    line_.clear();
    if (size < 1) size = 1;
    if (buffer_.size() < static_cast<std::size_t>(size))
        buffer_.resize(static_cast<std::size_t>(size));
    const int got = connection_.readBoundedLine(buffer_.data(), size, tail);
    if (got == 0) {
        fail(Failure::Kind::closed, kClosedByServer);
        return -1;
    }
    // Must precede the general negative case, which would report this as a lost connection.
    if (got == -EMSGSIZE) {
        // A line that never ended: its start is all a caller can be shown.
        line_.assign(buffer_.data(), static_cast<std::size_t>(size));
        lineCut_ = true;
        fail(Failure::Kind::endlessLine, "the server sent a line that does not end");
        if (traceReplies) trace(line_);
        return -1;
    }
    if (got < 0) {
        fail(got == -1 ? Failure::Kind::timedOut : Failure::Kind::lost,
             got == -1
                 ? "no reply from the server within " + waitText(connection_.timeoutMilliseconds())
                 : lostConnection(got),
             got == -1 ? 0 : -got);
        return got;
    }
    line_.assign(buffer_.data(), static_cast<std::size_t>(got));
    // With size 5, "250 OK\r\n" is kept as "250 O", full and without a line end, so it counts as
    // cut. A line whose line end is the fifth byte is whole.
    lineCut_ = got == size && line_.back() != '\n';
    if (traceReplies) trace(line_);
    return got;
}

bool Exchange::isLastLine(Rule rule, std::string_view line) {
    switch (rule) {
        case Rule::oneLine:
            return true;
        case Rule::numbered:
            // S: +OK POP3 ready   (a wrong port): no reply of this kind, so it ends
            return !isContinuation(line);
        case Rule::dotEnded:
            return !line.empty() && line.front() == '.';
        case Rule::tagged:
            return line.empty() || line.front() != '*';
    }
    return true;
}

int Exchange::readReplyLine(Rule rule, int size, int waits, const Limits& limits,
                            Progress& progress) {
    return readReplyLine(rule, size, std::chrono::milliseconds(std::max(waits, 0) * 1000LL), limits,
                         progress);
}

int Exchange::readReplyLine(Rule rule, int size, std::chrono::milliseconds wait,
                            const Limits& limits, Progress& progress) {
    const int got = readLine(size, wait);
    if (got < 0) return got;
    ++progress.lines;
    // For a cut line got is only the kept part; counting that alone would let long lines slip
    // under the byte limit.
    progress.bytes += lineCut_ ? Connection::kLineSkipLimit : got;
    // The limit is inclusive: of 1000 allowed lines the 1000th passes and the 1001st, already
    // read, fails.
    if (limits.lines > 0 && progress.lines > limits.lines) {
        fail(Failure::Kind::tooLong, std::to_string(limits.lines) + " lines");
        return -1;
    }
    if (limits.bytes > 0 && progress.bytes > limits.bytes) {
        fail(Failure::Kind::tooLong, std::to_string(limits.bytes) + " bytes");
        return -1;
    }
    progress.ended = isLastLine(rule, line_);
    return got;
}

int Exchange::readReply(Rule rule, int size, int waits, const Limits& limits,
                        const LineSink& each) {
    return readReply(rule, size, std::chrono::milliseconds(std::max(waits, 0) * 1000LL), limits,
                     each);
}

int Exchange::readReply(Rule rule, int size, std::chrono::milliseconds wait, const Limits& limits,
                        const LineSink& each) {
    Progress progress;
    for (;;) {
        // The wait starts anew for each line, so a whole reply may take much longer than wait.
        const int got = readReplyLine(rule, size, wait, limits, progress);
        if (got < 0) return got;
        // The sink sees a view of line_, which the next read overwrites; text to be kept must be
        // copied.
        if (each) each(line_);
        if (progress.ended) return got;
    }
}

int Exchange::startTls(int answer, const SharedString& host) {
    if (answer < 1) {
        // A failed read already says why; a refusal is the server's line.
        if (!failed())
            fail(Failure::Kind::tlsRefused,
                 "the server does not start TLS: " + Text::printable(line_));
        connection_.close();
        // An answer of 0 becomes -1, so a refusal is negative for the caller; a negated errno
        // passes through unchanged.
        return answer < -1 ? answer : -1;
    }
    const int started = connection_.startTls(host);
    if (started < 1) {
        // Nothing more may go out in the clear where TLS was asked for.
        fail(Failure::Kind::tlsFailed, "TLS failed: " + connection_.lastTlsError().str());
        connection_.close();
        return started < 0 ? started : -1;
    }
    return started;
}

}  // namespace vandra
