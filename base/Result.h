// Result: what one operation of a mail client or a driver's step came to.
//
// A failure says what kind it was, the step it happened in ("RCPT TO",
// "greeting", "writing the attachment file"), the server's line when the
// server said no (printable, as it came), and the errno of a local or
// transport failure (0 when there is none). A success is reachable only
// through one of the commit points (Commit): it names what made the outcome
// safe, so no path can fall out of a function as success by accident.
//
// The type is [[nodiscard]]: a caller must look at what it got. status()
// gives the signed integer of base/Status.h (1 or more success, 0 neutral or
// unoffered: nothing was sent, -1 a negative reply, a time-out or a close,
// -errno a lost connection, a failed call or a message cut short by a failed
// read),
// for the places that show or compare that number; a Result compares equal
// to the integer it stands for.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vandra {

class [[nodiscard]] Result {
public:
    enum class Kind {
        ok,
        refused,       // the server answered no (4xx/5xx, -ERR, NO, BAD)
        timedOut,      // no answer within the wait
        closed,        // the server closed the connection
        lost,          // the connection failed (errno)
        notConnected,  // nothing to talk to
        tooLong,       // an answer beyond its limit
        unsafeValue,   // a value that must not go into a command line
        tlsRefused,    // STARTTLS (STLS) refused
        tlsFailed,     // the TLS handshake or the certificate check failed
        local,         // a local failure: a file, a read, a write (errno)
        incomplete,    // the work was not done whole (a message cut short)
        unoffered,     // the server offers nothing this client can use: nothing was sent
        // Neither yes nor no: an answer of neither kind, or an operation the
        // client or the server does not have; its status is 0.
        neutral
    };

    // What made a success safe.
    enum class Commit {
        serverAccepted,  // the server's positive final answer (a 2xx, +OK, OK)
        everyAnswered,   // every command of a batch (DELE, STORE) was answered yes
        readToSize,      // a part or message read to the size it was given
        fileSynced,      // a file written, fsynced and renamed into place
        nothingToDo      // the operation had no work (an empty list)
    };

    static Result committed(Commit point, int status = 1, std::string serverLine = {}) {
        Result result;
        result.kind_ = Kind::ok;
        result.commit_ = point;
        result.status_ = status > 0 ? status : 1;
        result.serverLine_ = std::move(serverLine);
        return result;
    }
    static Result failure(Kind kind, std::string step, std::string serverLine = {},
                          int error = 0) {
        Result result;
        result.kind_ = kind == Kind::ok ? Kind::incomplete : kind;
        result.step_ = std::move(step);
        result.serverLine_ = std::move(serverLine);
        result.error_ = error;
        const bool withErrno = result.kind_ == Kind::lost || result.kind_ == Kind::incomplete;
        const bool nothing = result.kind_ == Kind::unoffered || result.kind_ == Kind::neutral;
        result.status_ = withErrno && error > 0 ? -error : nothing ? 0 : -1;
        return result;
    }

    bool succeeded() const { return kind_ == Kind::ok; }
    bool failed() const { return kind_ != Kind::ok; }
    Kind kind() const { return kind_; }
    // Meaningful for a success only.
    Commit commit() const { return commit_; }
    const std::string& step() const { return step_; }
    const std::string& serverLine() const { return serverLine_; }
    int error() const { return error_; }
    int status() const { return status_; }

    // The same outcome as a step of the caller's ("sending the receipt"): a
    // failure keeps its kind, line and errno under that step; a success is
    // returned as it is.
    Result inStep(std::string step) const {
        Result result = *this;
        if (failed()) result.step_ = std::move(step);
        return result;
    }

    // The failure in words for a status line: "<step>: <server line>", the
    // step alone, or the line alone; empty for a success.
    std::string text() const {
        if (succeeded()) return {};
        if (step_.empty()) return serverLine_;
        if (serverLine_.empty()) return step_;
        return step_ + ": " + serverLine_;
    }

    friend bool operator==(const Result& result, int status) { return result.status_ == status; }
    friend std::ostream& operator<<(std::ostream& out, const Result& result) {
        out << result.status_;
        if (result.failed()) out << " (" << result.text() << ")";
        return out;
    }

private:
    Result() = default;

    Kind kind_ = Kind::incomplete;
    Commit commit_ = Commit::nothingToDo;
    std::string step_;
    std::string serverLine_;
    int error_ = 0;
    int status_ = -1;
};

}  // namespace vandra
