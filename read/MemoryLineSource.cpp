/*
 * Hands out borrowed bytes through one cursor, at_, which readLine and read advance and peekByte
 * leaves alone; it never passes the end, so the remaining count cannot wrap.
 */
#include "read/MemoryLineSource.h"

#include <algorithm>
#include <cstring>

namespace vandra {

int MemoryLineSource::readLine(char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || at_ >= bytes_.size()) return 0;
    const std::size_t room = std::min(static_cast<std::size_t>(size), bytes_.size() - at_);
    // The search stops at room: "ab\ncd" read with size 2 comes as "ab", "\n", "cd".
    const void* end = std::memchr(bytes_.data() + at_, '\n', room);
    const std::size_t take =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - (bytes_.data() + at_)) + 1
            : room;
    std::memcpy(buffer, bytes_.data() + at_, take);
    at_ += take;
    return static_cast<int>(take);
}

int MemoryLineSource::peekByte(char& out) {
    if (at_ >= bytes_.size()) return 0;
    out = bytes_[at_];
    return 1;
}

int MemoryLineSource::read(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const std::size_t take = std::min(static_cast<std::size_t>(size), bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, take);
    at_ += take;
    return static_cast<int>(take);
}

}  // namespace vandra
