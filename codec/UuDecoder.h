// UuDecoder: decoding of one uuencoded block into a bounded memory buffer.
//
// Construction reads the "begin" line as "begin <mode> <name>": mode is the
// permission digits read as a decimal number (0 when missing), name the rest
// of the line up to a CR or LF, at most 255 characters (empty when missing).
// The name is stored as given; whoever writes a file from it must make it
// safe first.
//
// decodeLine decodes one encoded line (without its line end). The first
// character states the byte count; the count is cut to what the characters
// of the line can hold, so a line is never read past its length, and the
// buffer never holds more than the capacity given at construction: bytes
// beyond it are dropped (truncated() reports it). terminate appends one NUL
// after the decoded bytes (the NUL is counted by size()).
//
// With doubleDots set, one leading "." of each line is dropped first.
#pragma once

#include <string>
#include <string_view>

#include "codec/MemoryOutputStream.h"

namespace vandra {

class UuDecoder {
public:
    static constexpr int kMaxNameLength = 255;

    UuDecoder(std::string_view beginLine, int capacity);

    void decodeLine(const char* line, int length);
    void terminate();

    const MemoryOutputStream& buffer() const { return buffer_; }
    const char* data() const { return buffer_.data(); }
    int size() const { return buffer_.size(); }
    bool truncated() const { return truncated_; }
    const std::string& name() const { return name_; }
    int mode() const { return mode_; }

    bool doubleDots = false;

private:
    MemoryOutputStream buffer_;
    int capacity_;
    int decoded_ = 0;
    bool truncated_ = false;
    int mode_ = 0;
    std::string name_;
};

}  // namespace vandra
