// urlEscape: a value made safe for the query part of a web-mail link.
//
// A blank becomes "+"; double quote, "%", "&", apostrophe, "+", "<" and ">"
// become "%" and two upper-case hexadecimal digits; with escapeAll every
// other byte is written the same way, otherwise it is copied. An empty value
// is returned as it is. The result never holds a character that would end an
// HTML attribute or start a tag, so it may be written into a page unchanged.
//
// decodeUrlText: "+" becomes a blank, "%" and two hexadecimal digits the
// byte they give; every other byte (also a "%" without two digits after it)
// is copied.
#pragma once

#include <string_view>

#include "base/SharedString.h"

namespace vandra {

SharedString urlEscape(const SharedString& value, bool escapeAll);
SharedString decodeUrlText(std::string_view text);

}  // namespace vandra
