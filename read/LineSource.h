// LineSource: the bytes of one message as the parser takes them in.
//
// The parser knows nothing of where the bytes come from: a socket through the
// protocol reader that fetched the message, a local file, a string in memory.
// readLine copies at most size bytes up to and including the next line feed
// (a longer line comes in pieces) and returns the count; 0 or less ends the
// input (its end, a time-out or a failed read: the parser takes each as the
// end and keeps what it read). peekByte gives the next byte without taking
// it (1), or 0 or less when there is none; read takes up to size bytes and
// returns the count (0 or less at the end).
//
// endMarkSeen says that the input ended at the mark a transfer gives its end
// (a POP3 answer's closing "." line): the message arrived whole. A source
// without such a mark ends where its bytes (or the parser's byte count) end.
#pragma once

namespace vandra {

class LineSource {
public:
    virtual ~LineSource() = default;

    virtual int readLine(char* buffer, int size) = 0;
    virtual int peekByte(char& out) = 0;
    virtual int read(char* buffer, int size) = 0;
    virtual bool endMarkSeen() const { return false; }
};

}  // namespace vandra
