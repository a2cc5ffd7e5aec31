/*
 * The two functions are inverses: "a b&c" becomes "a+b%26c" and decodes back. This holds because a
 * literal "+" or "%" is itself escaped.
 */
#include "send/UrlEscape.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/Text.h"

namespace vandra {

SharedString urlEscape(const SharedString& value, bool escapeAll) {
    if (value.empty()) return value;
    static constexpr std::string_view kAlwaysEscaped = "\"%&'+<>";
    std::string out;
    out.reserve(static_cast<std::size_t>(value.length()) * 3);
    for (const char c : value.view()) {
        // Tested before escapeAll, so a blank is "+" in both modes.
        if (c == ' ') {
            out += '+';
        } else if (escapeAll || kAlwaysEscaped.find(c) != std::string_view::npos) {
            // Room for "%", two digits and the NUL; the unsigned cast keeps bytes above 127 to two
            // digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return SharedString(out);
}

SharedString decodeUrlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // i + 2 must be a valid index, so a "%" too near the end is copied.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && Text::hexValue(text[i + 1]) >= 0 &&
                   Text::hexValue(text[i + 2]) >= 0) {
            out +=
                static_cast<char>(Text::hexValue(text[i + 1]) * 16 + Text::hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return SharedString(out);
}

}  // namespace vandra
