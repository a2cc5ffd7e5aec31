// MessageLines: the lines of one message as the parser reads them.
//
// Reads from the message's source, at most ParserLimits::kLineLimit bytes at
// a time (a longer line comes in pieces) and, with exactSize, never past the
// byte count. Every read adds to the reader's bytesRead. A line end "\r\n"
// becomes "\n" unless keepLineEnds is set, and a line without one gets "\n".
//
// joinContinuationLines folds the lines of a header that follow it (those
// that begin with a blank): the blanks are dropped, the pieces joined by one
// space (none after "Subject:"), up to kMaxHeaderLength bytes; the rest of a
// longer header is read and dropped. It never reads past the byte count.
//
// The line ends of body lines can be taken otherwise (setLineEnds): as read
// (the bytes of a part kept as they came), or as local text (CR LF made LF
// where a line ends, also when a piece ends between the two, nothing added
// to a piece or to a last line without one), so that a part that is saved
// has exactly the bytes that were sent.
//
// Without exactSize a message may run to ParserLimits::kMaxMessageBytes:
// then read returns false and tooLarge is set.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace vandra {

class LineSource;
class MailboxReader;

class MessageLines {
public:
    MessageLines(MailboxReader& reader, LineSource& source, long long byteCount);

    // The next line (or piece) into line(); false at the end of the input
    // (the byte count, the source's end, a failed read).
    bool read();
    void joinContinuationLines();
    // Header lines show tabs as blanks.
    void tabsToBlanks();
    // Replaces the line by length bytes of its own start (decoding in place).
    void setLength(int length) { length_ = length; }

    enum class LineEnds { normalized, localText, asRead };
    // For the lines read from now on.
    void setLineEnds(LineEnds mode) { lineEnds_ = mode; }

    std::string_view line() const {
        return std::string_view(line_.get(), static_cast<std::size_t>(length_));
    }
    char* data() { return line_.get(); }
    int length() const { return length_; }
    bool tooLarge() const { return tooLarge_; }
    // More input may follow (the byte count is not reached).
    bool moreInput() const;

    // Called with each raw line read when set (the verbose trace).
    std::function<void(std::string_view)> rawTrace;

private:
    int lineLimit() const;
    void normalizeLineEnd(int from);

    MailboxReader& reader_;
    LineSource& source_;
    long long byteCount_;
    // Left uninitialized: every byte is written before it is read, and a
    // message is parsed with fresh buffers (a header walk parses thousands).
    std::unique_ptr<char[]> line_;
    std::unique_ptr<char[]> scratch_;
    int length_ = 0;
    bool tooLarge_ = false;
    LineEnds lineEnds_ = LineEnds::normalized;
    // The next read begins a line of the input (the last one ended).
    bool atLineStart_ = true;
};

}  // namespace vandra
