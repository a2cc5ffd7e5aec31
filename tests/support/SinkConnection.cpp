/*
 * Moves bytes over one connected socket through a receive buffer whose unread part lies between
 * start_ and end_. readLine() reads through the same pending() and take() that callers use, so
 * line reads and block reads can alternate on one stream without losing bytes.
 */
#include "SinkConnection.h"

#include <sys/socket.h>

#include <cstring>

namespace vandra::test {

SinkConnection::SinkConnection(int fd, std::size_t bufferSize) : fd_(fd), buffer_(bufferSize) {}

bool SinkConnection::send(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SinkConnection::readLine(std::string& line) {
    line.clear();
    for (;;) {
        const std::string_view block = pending();
        if (block.empty()) return false;
        const void* lf = std::memchr(block.data(), '\n', block.size());
        // With "ab\r\ncd" in the block, count is 4 and "cd" stays unread for the next call.
        const std::size_t count =
            lf ? static_cast<const char*>(lf) - block.data() + 1 : block.size();
        line.append(block.data(), count);
        take(count);
        if (lf) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            return true;
        }
    }
}

std::string_view SinkConnection::pending() {
    if (start_ == end_ && !fill()) return {};
    return {buffer_.data() + start_, end_ - start_};
}

// Runs only when start_ has caught up with end_, as it overwrites the buffer from the front.
bool SinkConnection::fill() {
    start_ = 0;
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n > 0;
}

}  // namespace vandra::test
