#include "codec/MemoryOutputStream.h"

#include <utility>

namespace vandra {

MemoryOutputStream::MemoryOutputStream(int capacity, int limit)
    : limit_(limit < 0 ? kUnlimited : limit) {
    int reserve = capacity > 0 ? capacity : 0;
    if (limit_ != kUnlimited && reserve > limit_) reserve = limit_;
    bytes_.reserve(static_cast<std::size_t>(reserve));
}

void MemoryOutputStream::reset() {
    bytes_.clear();
    truncated_ = false;
}

std::string MemoryOutputStream::release() {
    std::string out = std::move(bytes_);
    bytes_.clear();
    truncated_ = false;
    return out;
}

void MemoryOutputStream::putByte(char byte) {
    if (limit_ != kUnlimited && size() >= limit_) {
        truncated_ = true;
        return;
    }
    bytes_.push_back(byte);
}

void MemoryOutputStream::writeBytes(const char* data, int length) {
    if (limit_ != kUnlimited) {
        const int room = limit_ - size();
        if (length > room) {
            truncated_ = true;
            length = room > 0 ? room : 0;
        }
        if (length == 0) return;
    }
    bytes_.append(data, static_cast<std::size_t>(length));
}

}  // namespace vandra
