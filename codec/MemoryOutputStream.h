// MemoryOutputStream: an OutputStream that collects its bytes in memory.
//
// size() is the number of bytes held, data() points at them (always followed
// by one NUL that size() does not count), reset() empties the buffer and keeps
// its allocation. The capacity given at construction is only a starting size;
// the buffer grows as needed unless a limit is set, in which case bytes beyond
// the limit are dropped (truncated() then reports true until the next reset).
// flush does nothing.
#pragma once

#include <string>
#include <string_view>

#include "codec/OutputStream.h"

namespace vandra {

class MemoryOutputStream final : public OutputStream {
public:
    static constexpr int kUnlimited = -1;

    explicit MemoryOutputStream(int capacity = 0, int limit = kUnlimited);

    int size() const { return static_cast<int>(bytes_.size()); }
    const char* data() const { return bytes_.c_str(); }
    std::string_view view() const { return bytes_; }
    bool truncated() const { return truncated_; }
    int limit() const { return limit_; }

    void reset();
    // Hands the collected bytes over and leaves the buffer empty.
    std::string release();

protected:
    void putByte(char byte) override;
    void writeBytes(const char* data, int length) override;
    void flushOutput() override {}

private:
    std::string bytes_;
    int limit_;
    bool truncated_ = false;
};

}  // namespace vandra
