// Text: the small byte-text tests and conversions that every layer needs, in
// one place, so that they cannot drift apart.
//
// All work on bytes in the C locale; nothing allocates but printable() and
// readCutLine().
//
// startsWith / startsWithNoCase: prefix tests (ASCII case folding only).
// equalsNoCase: whole-text comparison with ASCII case folding.
// findNoCase: where word first stands in text at or after from, ignoring
// ASCII case; npos when it does not.
// isDigit: "0" to "9".
// isSpace: the C locale's white space (blank, tab, LF, VT, FF, CR).
// isBlank: blank or tab, the folding white space of mail headers.
// hexValue: 0-15 for a hexadecimal digit, -1 for any other byte; callers
// decide what a bad digit means (a percent or quoted-printable escape with
// one is left as it stands).
// printable: text from outside as it may reach a terminal or a log: line end
// removed, control characters but the tab (and DEL) shown as "?".
// isLineSafe: false when a value would change the meaning of a protocol
// command line it goes into (CR, LF or NUL anywhere in it).
// appendHtml: text as HTML character data: "&", "<" and ">" always escaped,
// the double quote with kHtmlQuote (attribute values, pages that quote their
// attributes), the apostrophe as well with kHtmlQuotes.
// readCutLine: one line of a text file without its line feed, keeping at
// most `limit` bytes of it (a file without line ends cannot make it grow
// without bound) and cut at a NUL; false at the end of the file.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

namespace vandra {

class Text {
public:
    enum HtmlQuotes { kHtmlPlain, kHtmlQuote, kHtmlQuotes };

    static bool startsWith(std::string_view text, std::string_view prefix) {
        return text.substr(0, prefix.size()) == prefix;
    }
    static bool startsWithNoCase(std::string_view text, std::string_view prefix);
    static bool equalsNoCase(std::string_view a, std::string_view b);
    static std::size_t findNoCase(std::string_view text, std::string_view word,
                                  std::size_t from = 0);
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isBlank(char c) { return c == ' ' || c == '\t'; }
    static int hexValue(char c);
    static std::string printable(std::string_view text);
    static bool isLineSafe(std::string_view value) {
        return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    }
    static void appendHtml(std::string& out, std::string_view text, HtmlQuotes quotes);
    static bool readCutLine(std::istream& in, std::string& line, std::size_t limit);
};

}  // namespace vandra
