// HeaderFolder: a header line folded for the wire (RFC 5322 2.2.3, 2.1.1).
//
// fold takes one header line (with or without its CR LF) and breaks it before
// blanks so that its lines are at most kFoldColumn characters where a blank
// allows: the break goes before the last blank that keeps the line within
// kFoldColumn, or, when there is none, before the first blank after it. No
// break is made inside the field name, right after its colon, or where
// either side would hold nothing but blanks, so unfolding (removing the CR
// LF) gives the line back byte for byte. A text that is no single line (it
// holds another CR or LF) is returned as it is. A line without blanks stays
// long: callers keep words short (encoded words, parameter continuations).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandra {

class HeaderFolder {
public:
    static constexpr std::size_t kFoldColumn = 78;

    static std::string fold(std::string_view line);
};

}  // namespace vandra
