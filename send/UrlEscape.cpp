#include "send/UrlEscape.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace vandra {

SharedString urlEscape(const SharedString& value, bool escapeAll) {
    if (value.empty()) return value;
    static constexpr std::string_view kAlwaysEscaped = "\"%&'+<>";
    std::string out;
    out.reserve(static_cast<std::size_t>(value.length()) * 3);
    for (const char c : value.view()) {
        if (c == ' ') {
            out += '+';
        } else if (escapeAll || kAlwaysEscaped.find(c) != std::string_view::npos) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return SharedString(out);
}

}  // namespace vandra
