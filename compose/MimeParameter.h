// MimeParameter: one parameter of a Content-Type or Content-Disposition line
// (RFC 2045 5.1, RFC 2231).
//
// A value of printable ASCII that does not read as an encoded word goes out
// as a quoted string (quoted: "name=\"...\"", with backslashes before '"' and
// '\'). Any other value (bytes above 126, control bytes, or text a reader
// would take for encoded words, see needsExtended) goes out in the extended
// form of RFC 2231: "name*=charset''%XX..." with every byte but letters,
// digits and "!#$&+-.^_`|~" percent-encoded, cut into continuations
// "name*0*=charset''...; name*1*=..." when longer than kSegmentLimit
// characters, each segment ending between characters (in UTF-8 between whole
// characters), so that folding at the blanks after the semicolons keeps
// every line short. fallback gives the value in printable ASCII for readers
// that know no RFC 2231: every 8-bit character and control byte becomes "_",
// and in text that reads as an encoded word so does every "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandra {

class MimeParameter {
public:
    static constexpr std::size_t kSegmentLimit = 60;

    static bool needsExtended(std::string_view value);
    static std::string quoted(std::string_view attribute, std::string_view value);
    static std::string extended(std::string_view attribute, std::string_view value,
                                std::string_view charset);
    // quoted, or extended when needsExtended.
    static std::string format(std::string_view attribute, std::string_view value,
                              std::string_view charset);
    static std::string fallback(std::string_view value);
};

}  // namespace vandra
