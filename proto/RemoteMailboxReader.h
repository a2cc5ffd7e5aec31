// RemoteMailboxReader: the base of the mail readers that talk to a server
// (POP3, IMAP): the reader base with the connection it owns.
//
// It owns the one Connection to the server, the Exchange of commands and
// replies over it, and the message sources the parser reads from: the
// connection's bytes as they come (exactSize: read by a byte count, as an
// IMAP literal) or through DotLineSource (exactSize off: a dot-terminated
// answer, read up to its "." line with the dot-stuffing undone).
//
// open connects and sends the preamble (success with nothing committed yet,
// or the failure of the connect or the send); the client certificate and
// security level set on the reader go to the connection first. open sets TLS from the start when
// useSsl is set (the certificate is checked by Connection); when that fails, replyLine says "TLS
// failed: " and why. close and isConnected are the connection's.
//
// readServerLine waits up to replyWaits one-second waits for a line and
// reads at most size bytes of it into the exchange's line() (the rest of a
// longer line is read and dropped): the kept length, or -1 after the waits,
// without a connection, when the server closed it or for a line that never
// ends (both close it), or the failing read's result. sendCommand sends one
// command with its trace (traced when verbose is set); a value with CR, LF or
// NUL is refused (nothing sent, -1, "Refused: ..." in replyLine).
// switchToTls follows the server's answer to STLS or STARTTLS with the
// handshake and returns its result; when the server refused (-1) or the
// handshake failed, the connection is closed, so that nothing goes on in the
// clear, and replyLine says why. trace writes a line in printable form when
// verbose is set.
//
// The time-out of every wait for data is 300 seconds, and a reply waits at
// most replyWaits one-second waits for its first byte; both start shortened
// when Connection::startingTimeout says so.
//
// Limits on answers that never end: beyond the lines a reader expects an
// answer to hold (one per message of a listing, for example), an answer may
// hold kMaxExtraLines more lines, and kMaxAnswerBytes bytes beyond
// kExpectedLineBytes for each expected line. A reader that reaches either
// calls answerExceeded, which writes "Stopped reading: the server's <what>
// exceeds <limit>" on standard error, closes the connection (what follows
// could not be told apart from the endless answer) and returns -1.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "base/SharedString.h"
#include "net/Command.h"
#include "net/Connection.h"
#include "net/Exchange.h"
#include "proto/ConnectionLineSource.h"
#include "proto/DotLineSource.h"
#include "read/MailboxReader.h"

namespace vandra {

class RemoteMailboxReader : public MailboxReader {
public:
    static constexpr int kTimeoutSeconds = 300;
    static constexpr int kReplyWaits = 299;
    static constexpr long long kMaxExtraLines = 10000;
    static constexpr long long kMaxAnswerBytes = 64LL * 1024 * 1024;
    static constexpr long long kExpectedLineBytes = 256;

    RemoteMailboxReader();
    ~RemoteMailboxReader() override;

    Result open(const SharedString& host, const SharedString& service) override;
    int close() override { return connection_.close(); }
    bool isConnected() const override { return connection_.isConnected(); }
    LineSource& messageSource() override;

    Connection& connection() { return connection_; }
    void setTimeout(int seconds) { connection_.setTimeout(seconds); }
    int timeout() const { return connection_.timeout(); }
    int remotePort() const { return connection_.remotePort(); }
    bool isTlsActive() const { return connection_.isTlsActive(); }

    // One-second waits for the first byte of a reply (tests shorten them).
    int replyWaits = kReplyWaits;

protected:
    // The connect and the preamble of open: 1, or the negative result.
    int openConnection(const SharedString& host, const SharedString& service);
    // The Result of step from the integer result got of the reader's own
    // exchange (above 0 the server said yes, 0 neither, below 0 the failure)
    // and what the failure was: a lost connection (-errno), the exchange's
    // failure, what the reader noted, or the server's no; the line is the
    // one replyLine holds, which the Result then fills (reported). The
    // success is the commit point the caller names, where the server's
    // answer made it safe.
    Result outcome(int got, std::string step, Result::Commit point);
    // What went wrong that the integer result cannot say (a message cut
    // short, a size beyond the limit): the kind of the failure outcome
    // gives next. Every command sent forgets it.
    void noteFailure(Result::Kind kind) { noted_ = kind; }
    // Once data is there the line starts as an empty text, so that the end
    // of the stream leaves no earlier line in it; a wait that fails leaves it.
    int readServerLine(int size, std::string* tail = nullptr);
    int sendCommand(const Command& command);
    int switchToTls(int accepted, const SharedString& host);
    // text as the line of the operation under way (cut to what replyLine
    // holds), for the caller's report once the operation returns.
    void describe(std::string_view text);
    // "Refused: <reason>" as that line.
    void refuse(std::string_view reason);
    // After the command step failed: "<step> was not accepted: <the
    // server's line>", or "<step> was not answered" when the line is empty
    // (the caller empties it before sending).
    void describeFailedStep(std::string_view step);
    // The integer result got of an operation that keeps one (0 and counts
    // are part of its answer), its line shown through the same Result as
    // every other operation's.
    int shown(int got);
    void trace(std::string_view text) const;
    // The limit on one answer: the most lines and bytes it may hold when
    // expectedLines lines are what it should hold.
    static long long answerLineLimit(long long expectedLines);
    static long long answerByteLimit(long long expectedLines);
    // Reports the endless answer (what names it, limit in words), closes: -1.
    int answerExceeded(std::string_view what, std::string_view limit);
    // Reports a message the server gives as size bytes, beyond limit, on
    // standard error ("Not read: ...") and into replyLine: -1.
    int sizeBeyondLimit(long long size, long long limit);

    Connection connection_;
    // The one exchange of commands and replies with the server.
    Exchange exchange_{connection_};
    // The parser's sources: the bytes as they come, and a dot-terminated
    // answer (restarted for every parse; its limit is the reader's to set).
    ConnectionLineSource wire_{connection_};
    DotLineSource dotted_{wire_};
    // The line of the operation under way: the server's last line, or the
    // reader's own words; replyLine shows it once the operation returns.
    std::string said_;

private:
    std::optional<Result::Kind> noted_;
};

}  // namespace vandra
