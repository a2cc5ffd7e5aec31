// ErrorWords: the words for a failure number of a connection, so that
// "error= -111" also says "connection refused".
//
// of(result) gives the words for a negated errno value (a table for the
// failures a connection meets, the C library's English description for the
// rest) and for the name lookup failures of Connection (kHostNotFound,
// kNameLookupFailed); empty for 1 and above, 0, -1 (a negative reply or a
// time-out: the number alone cannot tell which) and numbers it does not know.
// withWords(result) is the number as the error lines print it, followed by
// " (words)" when it has them: "-111 (connection refused)". The words are
// always English and never depend on the locale.
#pragma once

#include <string>

namespace vandra {

class ErrorWords {
public:
    static std::string of(int result);
    static std::string withWords(int result);
};

}  // namespace vandra
