#include "base/Unquote.h"

#include <string>
#include <string_view>

namespace vandra {

namespace {

std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

char escaped(char c) {
    switch (c) {
        case 'r':
            return '\r';
        case 'n':
            return '\n';
        case 't':
            return '\t';
        default:
            return c;
    }
}

}  // namespace

SharedString unquote(const SharedString& value, char quote, bool escapes) {
    const std::string_view copy = withoutTrailingBlanks(value.view());
    const size_t last = copy.empty() ? 0 : copy.size() - 1;
    std::string result;
    result.reserve(copy.size());
    bool quoted = false;
    for (size_t i = 0; i < copy.size(); ++i) {
        const char c = copy[i];
        if (c == quote && i == 0 && copy[last] == quote) {
            quoted = true;
        } else if (c == quote && i == last && copy[0] == quote) {
            quoted = true;
        } else if (escapes && c == '\\' && i < last) {
            result += escaped(copy[++i]);
        } else {
            result += c;
        }
    }
    if (quoted) result = std::string(withoutTrailingBlanks(result));
    return SharedString(result);
}

}  // namespace vandra
