// repeated: a piece of text count times over, for tests that flood a client
// with more of something than any answer holds.
#pragma once

#include <string>
#include <string_view>

namespace vandra::test {

inline std::string repeated(std::string_view piece, long long count) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(count > 0 ? count : 0));
    for (long long i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace vandra::test
