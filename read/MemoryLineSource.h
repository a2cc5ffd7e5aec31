// MemoryLineSource: bytes held in memory as the parser's input (a header
// block fetched ahead of its turn, a message handed over whole).
//
// The bytes are borrowed: they must outlive the source. readLine, peekByte
// and read behave as a connection's do on the same bytes: a line comes back
// with its line feed, a longer one in pieces of at most size bytes; 0 at the
// end.
#pragma once

#include <string_view>

#include "read/LineSource.h"

namespace vandra {

class MemoryLineSource : public LineSource {
public:
    explicit MemoryLineSource(std::string_view bytes) : bytes_(bytes) {}

    int readLine(char* buffer, int size) override;
    int peekByte(char& out) override;
    int read(char* buffer, int size) override;

    std::size_t consumed() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace vandra
