// CharsetConverter: text in a mail's charset turned into UTF-8 for a page.
//
// The charset is a name from mail: only a name of letters, digits and
// "-_.:+" of at most kNameLimit characters is looked up (iconv of the C
// library), with an RFC 2231 language ("*en") taken off. UTF-8, US-ASCII and
// no charset at all are checked here without iconv: valid UTF-8 stays as it
// is, and a byte that begins no valid sequence is taken as Latin-1 under
// US-ASCII or no charset (an unlabelled 8-bit mail is one or the other) and
// as U+FFFD under UTF-8. A charset iconv does not know is read as Latin-1,
// and known() says so, for the page's note. In any charset a sequence that
// cannot be converted becomes U+FFFD and the conversion goes on after it:
// nothing is dropped without a mark and nothing stops the text.
//
// Text may come in pieces: a sequence cut at the end of one piece is kept
// for the next, and finish() writes what is left (as U+FFFD when it never
// completed). NUL and the control characters but tab, line feed and
// carriage return become U+FFFD too, so the page shows only text.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vandra {

class CharsetConverter {
public:
    static constexpr std::size_t kNameLimit = 40;

    explicit CharsetConverter(std::string_view charset);
    ~CharsetConverter();
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    // False when the charset was named and is unknown (read as Latin-1).
    bool known() const { return known_; }
    void convert(std::string_view piece, std::string& out);
    void finish(std::string& out);

    // The whole of a text at once.
    static std::string toUtf8(std::string_view text, std::string_view charset,
                              bool* known = nullptr);

private:
    enum class Mode { utf8, utf8OrLatin1, latin1, iconv };

    void convertUtf8(std::string_view text, std::string& out, bool atEnd);
    void convertIconv(std::string_view text, std::string& out, bool atEnd);

    Mode mode_ = Mode::utf8OrLatin1;
    bool known_ = true;
    iconv_t iconv_ = reinterpret_cast<iconv_t>(-1);
    std::string pending_;
};

}  // namespace vandra
