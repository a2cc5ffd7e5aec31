/*
 * Copies from borrowed text; the offset is checked first, so the subtraction that limits the count
 * cannot wrap below zero.
 */
#include "compose/TextSource.h"

#include <algorithm>
#include <cstring>

namespace vandra {

long long TextSource::read(std::uint64_t offset, char* data, std::size_t length) const {
    if (offset >= text_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(length, text_.size() - offset);
    std::memcpy(data, text_.data() + offset, count);
    return static_cast<long long>(count);
}

}  // namespace vandra
