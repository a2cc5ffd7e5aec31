#include "compose/DotStuffer.h"

#include <cstring>

namespace vandra {

void DotStuffer::filter(const char* data, std::size_t length, std::string& out) {
    const char* p = data;
    const char* end = data + length;
    // Copies whole lines at a time; only a line start needs a look.
    while (p < end) {
        if (lineStart_ && *p == '.') out += '.';
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* stop = found ? static_cast<const char*>(found) + 1 : end;
        out.append(p, static_cast<std::size_t>(stop - p));
        lineStart_ = found != nullptr;
        p = stop;
    }
}

}  // namespace vandra
