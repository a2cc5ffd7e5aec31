// LineWrapper: the lines of a plain text body broken for the page, so that
// one long line cannot make the page wider than a screen.
//
// A line of more than `column` characters (UTF-8 code points; a carriage
// return counts for none) is broken after its last blank within the column,
// the blanks at the break left at the end of the first piece; a line without
// a blank there (a long link) is broken at the column. Line feeds of the text
// stay where they are. Text may come in pieces; finish() writes the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandra {

class LineWrapper {
public:
    static constexpr std::size_t kColumn = 80;

    explicit LineWrapper(std::size_t column = kColumn) : column_(column > 0 ? column : 1) {}

    void add(std::string_view text, std::string& out);
    void finish(std::string& out);

    static std::string wrapped(std::string_view text, std::size_t column = kColumn);

private:
    void breakLine(std::string& out);

    std::size_t column_;
    // The line so far (never more than a column of characters), its
    // characters, and where the piece after its last blank starts.
    std::string line_;
    std::size_t characters_ = 0;
    std::size_t afterBlank_ = 0;
    std::size_t charactersAfterBlank_ = 0;
};

}  // namespace vandra
