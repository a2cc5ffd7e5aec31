// DotLineSource: a dot-terminated transfer (a POP3 RETR or TOP answer, RFC
// 1939 section 3) as the parser's input, the dot-stuffing undone.
//
// Reads from the source beneath it (the connection) and applies DotLineFilter
// to every real line start: the line "." alone ends the input (endMarkSeen;
// every later call returns 0), any other line loses the leading dot the
// sender doubled. Bytes taken apart from lines (read, the folding of header
// lines) still move the line start.
//
// restart begins a new answer: the line start, the end mark, the count and
// the failure note are reset; the limit stays. taken counts every byte read
// from beneath, the end line included. Past limit bytes before the end line
// the input ends (0) as if the message had: the caller tells the two apart
// by endMarkSeen and overLimit. failed notes a read below that failed (a
// result below 0: a time-out or a broken stream, not its end).
#pragma once

#include <limits>

#include "read/LineSource.h"

namespace vandra {

class DotLineSource : public LineSource {
public:
    explicit DotLineSource(LineSource& below) : below_(below) {}

    void restart();
    void setLimit(long long limit) { limit_ = limit; }

    int readLine(char* buffer, int size) override;
    int peekByte(char& out) override;
    int read(char* buffer, int size) override;
    bool endMarkSeen() const override { return ended_; }

    long long taken() const { return taken_; }
    bool overLimit() const { return overLimit_; }
    bool failed() const { return failed_; }
    // The next byte beneath starts a line of the transfer.
    bool atLineStart() const { return atLineStart_; }

private:
    // Counts got bytes (a failed read is noted): false once past the limit.
    bool count(int got);

    LineSource& below_;
    long long limit_ = std::numeric_limits<long long>::max();
    long long taken_ = 0;
    bool atLineStart_ = true;
    bool ended_ = false;
    bool overLimit_ = false;
    bool failed_ = false;
};

}  // namespace vandra
