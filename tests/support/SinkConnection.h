// SinkConnection: the server side of one client of a benchmark's discarding
// sink on loopback. It writes whole answers, reads command lines, and hands
// the received bytes on block by block as they came, so that a reader of
// message data sees each byte once and can skip through a block with memchr.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandra::test {

class SinkConnection {
public:
    // Reads through a buffer of bufferSize bytes; does not own fd.
    explicit SinkConnection(int fd, std::size_t bufferSize = 256 * 1024);

    // False when the client has gone.
    bool send(std::string_view text);
    // One line without its line end; false at the end of the stream.
    bool readLine(std::string& line);

    // The bytes received and not yet taken, receiving more when none are
    // left; empty at the end of the stream.
    std::string_view pending();
    // Marks the first count bytes of pending() as read.
    void take(std::size_t count) { start_ += count; }

private:
    bool fill();

    int fd_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vandra::test
