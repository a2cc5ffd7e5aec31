#include "proto/DotLineFilter.h"

#include <cstring>
#include <string_view>

namespace vandra {

bool DotLineFilter::apply(char* line, int& length, bool lineStart) {
    if (!lineStart || length <= 0 || line[0] != '.') return false;
    const std::string_view rest(line + 1, static_cast<std::size_t>(length - 1));
    if (rest == "\n" || rest == "\r\n") return true;
    std::memmove(line, line + 1, static_cast<std::size_t>(length - 1));
    --length;
    return false;
}

}  // namespace vandra
