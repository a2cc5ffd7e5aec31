// unquote: the cleaner through which option, keyword and request values pass.
//
// Trailing blanks go first. A value that starts and ends with the quote
// character loses that pair (and then the blanks just inside its end); a quote
// that does not close a pair stays. With escapes on, a backslash and the
// character after it become one: r, n and t give CR, LF and tab, anything else
// stands for itself. A backslash that ends the value has nothing to escape and
// stays a backslash. The input is never changed.
#pragma once

#include "base/SharedString.h"

namespace vandra {

SharedString unquote(const SharedString& value, char quote, bool escapes);

}  // namespace vandra
