#include "send/LeftOutSource.h"

#include <algorithm>

namespace vandra {

LeftOutSource::LeftOutSource(const MessageSource& source, std::uint64_t length,
                             std::vector<Range> leftOut)
    : source_(source), length_(length), size_(length) {
    std::uint64_t last = 0;
    for (Range range : leftOut) {
        range.first = std::clamp(range.first, last, length_);
        range.second = std::clamp(range.second, range.first, length_);
        if (range.second == range.first) continue;
        leftOut_.push_back(range);
        size_ -= range.second - range.first;
        last = range.second;
    }
}

long long LeftOutSource::read(std::uint64_t offset, char* data, std::size_t length) const {
    std::size_t copied = 0;
    // Offsets of this source run behind those of the underlying one by what
    // was left out before them.
    std::uint64_t at = offset;
    auto range = leftOut_.begin();
    for (; range != leftOut_.end() && range->first <= at; ++range) at += range->second - range->first;
    while (copied < length && at < length_) {
        std::uint64_t end = length_;
        if (range != leftOut_.end()) end = range->first;
        if (at >= end) {
            at = range->second;
            ++range;
            continue;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, length - copied));
        const long long got = source_.read(at, data + copied, want);
        if (got < 0) return copied > 0 ? static_cast<long long>(copied) : got;
        if (got == 0) break;
        copied += static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return static_cast<long long>(copied);
}

}  // namespace vandra
