// TextScan: what a text holds, learnt block by block, so that its headers can
// say what the bytes are before the bytes are sent.
//
// add takes the text in blocks of any size (a UTF-8 character or a line may
// run across blocks). After the last block: eightBit says whether any byte is
// above 127; utf8 whether the whole text is valid UTF-8 (RFC 3629: no
// overlong forms, no surrogates, nothing beyond U+10FFFF, no character cut
// at the end); longestLine is the longest line in bytes, its CR LF or LF not
// counted (a bare CR or LF ends a line too: the wire filter sends each as CR
// LF). needsEncoding says whether the text cannot go out as it is: a line
// over 998 bytes (RFC 5322 2.1.1), a NUL (RFC 2045 2.8), or 8-bit bytes where
// the transport takes none.
#pragma once

#include <cstddef>
#include <string_view>

namespace vandra {

class TextScan {
public:
    static constexpr std::size_t kLineLimit = 998;

    void add(const char* data, std::size_t length);
    void add(std::string_view text) { add(text.data(), text.size()); }

    bool eightBit() const { return eightBit_; }
    bool utf8() const { return utf8_ && pending_ == 0; }
    std::size_t longestLine() const;
    bool needsEncoding(bool transportTakesEightBit) const;

    // The charset to name for a whole text: "utf-8" when it is valid UTF-8
    // with 8-bit bytes and detect is set, else fallback.
    static std::string_view charsetFor(std::string_view text, std::string_view fallback,
                                       bool detect);

private:
    bool eightBit_ = false;
    bool utf8_ = true;
    bool controls_ = false;
    // Continuation bytes still due for the current character, and the
    // range the next one must lie in.
    int pending_ = 0;
    unsigned char low_ = 0x80;
    unsigned char high_ = 0xBF;
    std::size_t line_ = 0;
    std::size_t longest_ = 0;
};

}  // namespace vandra
