// MessageSource: the text of one message, of any size, read in pieces.
//
// A sender takes a message it passes on unchanged from a source instead of a
// string, so that the text never has to be in memory as a whole: it is read
// block by block, kPieceSize bytes at a time, and written as it comes. Reads
// name their offset, so a text can be read again from its start (one copy
// per transaction, "-cnt:" copies) and a reader can stop anywhere.
//
// read copies up to length bytes from offset on into data and returns how
// many it copied: 0 at (or past) the end, -1 with errno set when the bytes
// could not be read (a failed disk). size is the number of bytes the source
// holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandra {

class MessageSource {
public:
    static constexpr std::size_t kPieceSize = 64 * 1024;

    virtual ~MessageSource() = default;

    virtual std::uint64_t size() const = 0;
    virtual long long read(std::uint64_t offset, char* data, std::size_t length) const = 0;
};

}  // namespace vandra
