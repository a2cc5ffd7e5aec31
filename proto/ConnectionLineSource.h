// ConnectionLineSource: the message parser's input taken straight from a
// server connection (an IMAP literal, read by its byte count).
//
// Each operation is the connection's own: readLine, peekByte and read wait
// up to the connection's time-out and return what it returns (0 or less at
// the end of the stream, after a time-out or a failed read).
#pragma once

#include "net/Connection.h"
#include "read/LineSource.h"

namespace vandra {

class ConnectionLineSource : public LineSource {
public:
    explicit ConnectionLineSource(Connection& connection) : connection_(connection) {}

    int readLine(char* buffer, int size) override { return connection_.readLine(buffer, size); }
    int peekByte(char& out) override { return connection_.peekByte(out); }
    int read(char* buffer, int size) override { return connection_.read(buffer, size); }

private:
    Connection& connection_;
};

}  // namespace vandra
