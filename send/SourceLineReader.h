// SourceLineReader: the lines of a MessageSource, read through a window of
// MessageSource::kPieceSize bytes, so that a text of any size is taken apart
// in memory that does not grow with it.
//
// readLine appends the next line to a string: the bytes up to the next line
// feed, without that LF and then without one CR before it; of a longer line
// only as much is appended as lets the string hold keep bytes (the rest is
// read and dropped), so one endless line cannot fill the memory either. peek is the byte at the
// start of the next line (-1 at the end), skip steps over it, offset is where
// the next line starts. A source that cannot be read ends the text: failed
// then says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codec/MessageSource.h"

namespace vandra {

class SourceLineReader {
public:
    explicit SourceLineReader(const MessageSource& source);

    // False at the end of the text (nothing appended).
    bool readLine(std::string& line, std::size_t keep);
    int peek();
    void skip();
    std::uint64_t offset() const { return offset_; }
    bool failed() const { return failed_; }

private:
    // Makes sure the window holds the byte at offset_; false at the end.
    bool fill();

    const MessageSource& source_;
    std::unique_ptr<char[]> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    std::uint64_t offset_ = 0;
    bool failed_ = false;
};

}  // namespace vandra
