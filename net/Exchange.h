// Exchange: the command and reply exchange of the line-based mail protocols
// (SMTP, NNTP, POP3, IMAP). One class sends the commands and reads the
// replies; each protocol adds only its rule for the last line of a reply
// (Rule), so the line buffer, the limits and the waits live here alone.
//
// send writes a Command with CR LF. A command that holds an unsafe value
// (see Command) is not sent at all: -1, failure unsafeValue, reason
// "Refused: <what> holds a line break or NUL". Its trace text goes to
// standard output, in printable form, when tracing is set.
//
// readLine waits up to `waits` one-second waits for a reply's first byte
// (or, in the forms that take std::chrono::milliseconds, that long, in waits
// of at most a second), then reads one line with Connection::readBoundedLine, keeping at most size
// bytes (the rest of a longer line is read and dropped). The kept length,
// or the failure value: -1 without a connection, after the waits, on a
// time-out of the read, when the server closed the connection, or for a
// line that never ends (the connection closed; line() keeps its start);
// -errno when the wait or the read failed. The line (with its line end, if
// kept) is in line(); reply lines are traced when tracing and traceReplies
// are set.
//
// readReply reads the lines of one reply up to its last line by the rule:
//   oneLine    the first line is the whole reply
//   numbered   SMTP, NNTP: three digits then "-" continue the reply; a line
//              that does not begin with a digit is no reply and ends it;
//              anything else is the last line
//   dotEnded   the lines after the status line of a POP3 multi-line answer
//              (the caller reads "+OK" on its own first: a "-ERR" has no
//              more lines), up to the first line that begins with ".", so
//              the answer of a listing, which holds no dot-stuffed line
//   tagged     IMAP: lines that begin with "*" are untagged and continue;
//              any other line (the tagged one, a "+" continuation) is last
// every line read that keeps within the limits, the last one included, is
// given to `each` when set. A reply longer than limits allows (lines, the
// last one included; bytes, a cut line counted as
// Connection::kLineSkipLimit, the most it may have been) fails with
// tooLong, its reason naming the limit ("1000 lines"); the connection is
// left as it is for the caller to decide. The result is readLine's for the
// last line. readReplyLine is the same one line at a time.
//
// startTls is the one STARTTLS (or STLS) step: answer is the protocol's
// result for the server's answer to the command. A refusal closes the
// connection (nothing may go on in the clear where TLS was asked for) with
// the reason "the server does not start TLS: <its line>"; a failed
// handshake closes it with "TLS failed: " and why. 1 when TLS is on, else
// the negative result.
//
// failure() is the one failure of the last operation (kind, words and the
// errno of a lost connection); it is cleared by every send and every reply
// read. result(step) hands it on as a Result.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "base/SharedString.h"
#include "net/Command.h"
#include "net/Connection.h"

namespace vandra {

class Exchange {
public:
    enum class Rule { oneLine, numbered, dotEnded, tagged };

    struct Failure {
        enum class Kind {
            none,
            notConnected,
            unsafeValue,
            timedOut,
            closed,
            endlessLine,
            lost,
            tooLong,
            tlsRefused,
            tlsFailed
        };
        Kind kind = Kind::none;
        std::string reason;
        // The errno of a lost connection (0 for the other kinds).
        int error = 0;
    };

    struct Limits {
        long long lines;  // 0: no limit
        long long bytes;  // 0: no limit
    };

    // How far a reply has come: its lines and bytes so far, and whether its
    // last line has been read.
    struct Progress {
        long long lines = 0;
        long long bytes = 0;
        bool ended = false;
    };

    using LineSink = std::function<void(std::string_view)>;

    static constexpr const char* kNotConnected = "not connected to the server";
    static constexpr const char* kClosedByServer = "connection closed by the server";

    explicit Exchange(Connection& connection) : connection_(connection) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    int send(const Command& command);
    // The check of a value before a whole exchange begins (all recipients of
    // a message, say): false, with the refusal as the failure, when unsafe.
    bool accepts(std::string_view value, std::string_view what);

    int readLine(int size, int waits, std::string* tail = nullptr);
    int readLine(int size, std::chrono::milliseconds wait, std::string* tail = nullptr);
    int readReply(Rule rule, int size, int waits, const Limits& limits = {},
                  const LineSink& each = {});
    int readReply(Rule rule, int size, std::chrono::milliseconds wait, const Limits& limits = {},
                  const LineSink& each = {});
    // One line of a reply, for a caller that walks it line by line: as
    // readReply, with progress kept by the caller (ended set at the last line).
    int readReplyLine(Rule rule, int size, int waits, const Limits& limits, Progress& progress);
    int readReplyLine(Rule rule, int size, std::chrono::milliseconds wait, const Limits& limits,
                      Progress& progress);
    // Whether line ends a reply by the rule (a line that is no reply of the
    // numbered rule ends it too).
    static bool isLastLine(Rule rule, std::string_view line);

    int startTls(int answer, const SharedString& host);

    const std::string& line() const { return line_; }
    // The line was longer than the size kept.
    bool lineCut() const { return lineCut_; }
    const Failure& failure() const { return failure_; }
    bool failed() const { return failure_.kind != Failure::Kind::none; }
    void fail(Failure::Kind kind, std::string reason, int error = 0);
    void clearFailure() { failure_ = Failure(); }
    // The failure of the last operation as the Result of step, its reason as
    // the line (Kind::incomplete with "no failure recorded" when there is none).
    Result result(std::string step) const;

    // Commands and reply lines go to standard output when set; traceReplies
    // off leaves the reply lines to the caller (which traces them once it
    // has put them together).
    bool tracing = false;
    bool traceReplies = true;
    // Where the trace goes: this stream when set, else the C standard output.
    std::ostream* traceStream = nullptr;

    static std::string lostConnection(int error);
    // Why a send failed: a broken pipe is the server's close, -1 a wait for
    // room that ran out, anything else a lost connection.
    std::string writeFailure(int error) const;
    void trace(std::string_view text) const;
    // A wait as the messages name it: "3 seconds", or "250 milliseconds"
    // when it is no whole number of seconds.
    static std::string waitText(long long milliseconds);

private:
    int waitForLine(long long milliseconds);

    Connection& connection_;
    std::vector<char> buffer_;
    std::string line_;
    bool lineCut_ = false;
    Failure failure_;
};

}  // namespace vandra
