// HtmlText: the encodings of the web-mail pages.
//
// htmlEscape makes a value safe between tags and inside double-quoted
// attributes: '"' becomes "&quot;", '&' "&amp;", '<' "&lt;", '>' "&gt;";
// every other byte is copied. quoteForReply is the quoted text of a reply
// form: empty for an empty text, else "&gt; " before the escaped text and
// again after every "\n". linkEncode is the encoding of a value in the query
// of a page link: every byte but letters, digits, "@", "." and "_" as "%XX",
// and that text once more with "%" as "%25". The web server decodes the
// query once before the program sees it and the program decodes each value
// once more, so any value (blanks, "+", "&", "-", which would begin another
// option) arrives as it was; the result holds nothing that ends an attribute.
// mailtoEncode is the plain encoding (blank "+", " % & ' + < > as "%XX")
// of a mailto: address. isOldBrowser is true for a user agent (case ignored) holding
// "Microsoft Internet Explorer/", "MSIE 1.", "MSIE 2." or "MSIE 3."; such
// browsers get no file upload. oneLine replaces CR and LF by blanks, for
// values that must stay on one header or page line.
#pragma once

#include <string>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

std::string htmlEscape(std::string_view text);
inline std::string htmlEscape(const SharedString& text) {
    return htmlEscape(text.view());
}
inline std::string htmlEscape(const std::string& text) {
    return htmlEscape(std::string_view(text));
}
std::string quoteForReply(std::string_view text);
std::string linkEncode(const SharedString& text);
std::string mailtoEncode(const SharedString& text);
bool isOldBrowser(const char* userAgent);
SharedString oneLine(const SharedString& text);

}  // namespace vandra
