// LeftOutSource: a MessageSource that reads the first bytes of another one
// with some byte ranges left out (the Bcc: lines of a prepared message, which
// must reach nobody), so the text still goes out piece by piece and never
// has to be whole in memory.
//
// The ranges are [start, end) offsets of the underlying source, in rising
// order and without overlap; a range beyond the given length is cut there.
// size is the length minus what is left out; read maps its offsets past the
// ranges and gives the underlying source's result (-1 with errno on a
// failed read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "codec/MessageSource.h"

namespace vandra {

class LeftOutSource : public MessageSource {
public:
    using Range = std::pair<std::uint64_t, std::uint64_t>;

    // source must outlive this object.
    LeftOutSource(const MessageSource& source, std::uint64_t length, std::vector<Range> leftOut);

    std::uint64_t size() const override { return size_; }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override;

private:
    const MessageSource& source_;
    std::uint64_t length_;
    std::vector<Range> leftOut_;
    std::uint64_t size_;
};

}  // namespace vandra
