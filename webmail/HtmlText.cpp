/*
 * Encodes text for the places where a page needs it: between tags, in attributes, in link queries
 * and in quoted replies. The functions keep no state and build on Text::appendHtml for HTML and on
 * urlEscape for addresses.
 */
#include "webmail/HtmlText.h"

#include <cctype>
#include <cstdio>

#include "base/Text.h"
#include "receive/ReceiveDriver.h"
#include "send/UrlEscape.h"

namespace vandra {

namespace {

void appendEscaped(std::string& out, char c) {
    Text::appendHtml(out, std::string_view(&c, 1), Text::kHtmlQuote);
}

}  // namespace

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    Text::appendHtml(out, text, Text::kHtmlQuote);
    return out;
}

std::string quoteForReply(std::string_view text) {
    // Without this an empty text would come out as a lone quote mark. "a", line feed, "b" gives
    // two marked lines, and a text ending in a line feed ends with a mark of its own.
    if (text.empty()) return {};
    std::string out = "&gt; ";
    for (const char c : text) {
        appendEscaped(out, c);
        if (c == '\n') out += "&gt; ";
    }
    return out;
}

std::string linkEncode(const SharedString& text) {
    // Inner level: everything but a few plain characters, "-" included (a
    // "-" would begin another option). Outer level: the server's own
    // decoding takes it off before the program decodes the inner one.
    std::string inner;
    // "a b" becomes "a%20b" here and "a%2520b" after urlEscape, since the "%" of the inner level
    // is itself encoded.
    for (const char c : text.view()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '@' || c == '.' || c == '_') {
            inner += c;
        } else {
            // Room for "%", two digits and the terminating zero byte. The unsigned byte keeps
            // values above 127 at two digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            inner += hex;
        }
    }
    return urlEscape(SharedString(inner), false).str();
}

std::string mailtoEncode(const SharedString& text) {
    return urlEscape(text, false).str();
}

bool isOldBrowser(const char* userAgent) {
    for (const char* marker : {"Microsoft Internet Explorer/", "MSIE 1.", "MSIE 2.", "MSIE 3."}) {
        if (findNoCase(userAgent, marker) >= 0) return true;
    }
    return false;
}

SharedString oneLine(const SharedString& text) {
    // The usual text without a line break is returned as it is. A CR LF pair becomes two blanks,
    // as each is replaced on its own.
    if (text.view().find_first_of("\r\n") == std::string_view::npos) return text;
    return text.replaced('\r', ' ').replaced('\n', ' ');
}

}  // namespace vandra
