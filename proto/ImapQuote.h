// ImapQuote: the string forms of IMAP (RFC 3501 section 4.3) that this client
// writes and reads.
//
// quote makes a quoted string of a value that goes into a command line
// (user names, passwords, folder names, patterns): "\" and the double quote
// are escaped with "\". A value that holds CR, LF or NUL could end the
// command early and start another, so quote refuses it (false, out
// unchanged); texts sent as they are (search programs, sort criteria,
// section names) are checked with Text::isLineSafe.
//
// stripQuotes removes one leading and one trailing double quote, as the
// options may carry them. unquote reads an astring from a server line: a
// quoted string with its escapes undone, or an atom up to a blank or ")";
// NIL gives nothing. It reports where the value ended, so a caller can go on
// reading the line. Results are cut at the given limit; the rest of the value
// is still consumed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandra {

class ImapQuote {
public:
    // False (and out untouched) when value holds CR, LF or NUL.
    static bool quote(std::string_view value, std::string& out);
    static std::string_view stripQuotes(std::string_view value);

    // Reads the astring at text[at] (after any blanks) into out, keeping at
    // most limit bytes. Returns the position after it, or npos when there is
    // no value there (end of text, "(" or ")"). isNil tells NIL apart from "".
    static std::size_t unquote(std::string_view text, std::size_t at, std::string& out,
                               std::size_t limit, bool* isNil = nullptr);
};

}  // namespace vandra
