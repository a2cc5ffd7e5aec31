/*
 * Rewrites mail text as UTF-8 with its control characters marked, one piece at a time. The
 * constructor settles on a mode, and convert sends each piece down the path of that mode. The
 * UTF-8 and iconv paths may leave a cut sequence in pending_, which the next convert puts in front
 * of its piece. What iconv produces passes through convertUtf8 as well, where its controls are
 * marked. A caller must end with finish, or a cut tail and the closing shift state are lost;
 * toUtf8 runs the whole order for a complete text.
 */
#include "webmail/CharsetConverter.h"

#include <cerrno>
#include <cstdint>

#include "base/Text.h"

namespace vandra {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What mailers that say Latin-1 put in its control range: the Windows letters.
constexpr char16_t kWindowsHigh[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Appends one code point as one to four UTF-8 bytes: the lead byte carries the top bits and each
// later byte six more. 0x20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
void appendCodePoint(std::string& out, std::uint32_t c) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0)) {
        out += kReplacement;
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendLatin1(std::string& out, unsigned char byte) {
    // Byte 0x80 takes table entry 0, U+20AC, while 0xE9 lies outside the table's range and stands
    // for its own code point, U+00E9.
    appendCodePoint(out, byte >= 0x80 && byte < 0xA0 ? kWindowsHigh[byte - 0x80] : byte);
}

// The length of the valid UTF-8 sequence at the start of text and its code
// point; 0 when none begins there, -1 when text ends inside one that may
// still be valid.
int utf8Sequence(std::string_view text, std::uint32_t& c) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    int length = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // Each byte is checked before the next is asked for, so -1 comes back only when all the bytes
    // present could still begin a character. E2 82 gives -1, but E2 20 gives 0 at once.
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size()) return -1;
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
        // Overlong forms, surrogates and what lies beyond U+10FFFF are no
        // characters: known as soon as the second byte is there.
        if (i == 1 && length == 3 && lead == 0xE0 && next < 0xA0) return 0;
        // ED A0 80 would decode to U+D800, the first surrogate.
        if (i == 1 && length == 3 && lead == 0xED && next >= 0xA0) return 0;
        if (i == 1 && length == 4 && lead == 0xF0 && next < 0x90) return 0;
        // F4 90 80 80 would decode to 0x110000, one past the last code point.
        if (i == 1 && length == 4 && lead == 0xF4 && next >= 0x90) return 0;
    }
    return c >= least ? length : 0;
}

// The name comes from mail and goes to iconv_open, where a slash can introduce conversion options
// such as "//TRANSLIT"; the slash is therefore not among the allowed characters.
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > CharsetConverter::kNameLimit) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Text::isDigit(c) ||
                             c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

CharsetConverter::CharsetConverter(std::string_view charset) {
    while (!charset.empty() && Text::isSpace(charset.front())) charset.remove_prefix(1);
    while (!charset.empty() && Text::isSpace(charset.back())) charset.remove_suffix(1);
    // RFC 2231 puts a language after the charset: "utf-8*en".
    charset = charset.substr(0, charset.find('*'));
    // Without a name the defaults stay: mode utf8OrLatin1 and known() true. The US-ASCII names
    // below return with the same state.
    if (charset.empty()) return;
    for (const char* name : {"utf-8", "utf8"}) {
        if (Text::equalsNoCase(charset, name)) {
            mode_ = Mode::utf8;
            return;
        }
    }
    for (const char* name : {"us-ascii", "ascii", "ansi_x3.4-1968"}) {
        if (Text::equalsNoCase(charset, name)) return;
    }
    for (const char* name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"}) {
        if (Text::equalsNoCase(charset, name)) {
            mode_ = Mode::latin1;
            return;
        }
    }
    // A name that plainName refuses leaves iconv_ at its initial -1, the value iconv_open returns
    // on failure, so the test below covers both cases.
    if (plainName(charset)) iconv_ = ::iconv_open("UTF-8", std::string(charset).c_str());
    if (iconv_ == reinterpret_cast<iconv_t>(-1)) {
        mode_ = Mode::latin1;
        known_ = false;
        return;
    }
    mode_ = Mode::iconv;
}

CharsetConverter::~CharsetConverter() {
    // The -1 marks that no descriptor was opened, as in the modes that work without iconv.
    if (iconv_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(iconv_);
}

void CharsetConverter::convert(std::string_view piece, std::string& out) {
    // Declared outside the block because piece may become a view of it and is read until the
    // method ends.
    std::string joined;
    if (!pending_.empty()) {
        joined = std::move(pending_) + std::string(piece);
        pending_.clear();
        piece = joined;
    }
    if (mode_ == Mode::latin1) {
        for (const char c : piece) appendLatin1(out, static_cast<unsigned char>(c));
    } else if (mode_ == Mode::iconv) {
        convertIconv(piece, out, false);
    } else {
        convertUtf8(piece, out, false);
    }
}

void CharsetConverter::finish(std::string& out) {
    const std::string rest = std::move(pending_);
    pending_.clear();
    // Iconv is called even when nothing is pending, because a stateful charset may still have to
    // be brought back to its start state. The UTF-8 modes hold nothing beyond pending_.
    if (mode_ == Mode::iconv) {
        convertIconv(rest, out, true);
    } else if (!rest.empty()) {
        convertUtf8(rest, out, true);
    }
}

std::string CharsetConverter::toUtf8(std::string_view text, std::string_view charset, bool* known) {
    CharsetConverter converter(charset);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    converter.convert(text, out);
    converter.finish(out);
    if (known != nullptr) *known = converter.known();
    return out;
}

void CharsetConverter::convertUtf8(std::string_view text, std::string& out, bool atEnd) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t c = 0;
        const int length = utf8Sequence(text.substr(at), c);
        if (length > 0) {
            if (length == 1) {
                appendCodePoint(out, c);
            } else {
                // Copied whole, then taken back if it proves to be a control: C2 85 is valid UTF-8
                // for U+0085, so its two bytes are replaced by the mark.
                out.append(text.substr(at, static_cast<std::size_t>(length)));
                if (c < 0xA0) {
                    // A C1 control, written as a character.
                    out.resize(out.size() - static_cast<std::size_t>(length));
                    out += kReplacement;
                }
            }
            at += static_cast<std::size_t>(length);
        } else if (length < 0 && !atEnd) {
            pending_.assign(text.substr(at));
            return;
        } else {
            // Only one byte is given up, and reading resumes at the next. With no charset, E9 20
            // gives U+00E9 and then the blank. Under UTF-8, a text ending in E2 82 gets two marks,
            // one for each byte.
            if (mode_ == Mode::utf8) {
                out += kReplacement;
            } else {
                appendLatin1(out, static_cast<unsigned char>(text[at]));
            }
            ++at;
        }
    }
}

void CharsetConverter::convertIconv(std::string_view text, std::string& out, bool atEnd) {
    char buffer[4096];
    std::string converted;
    // The cast only suits iconv's signature; iconv moves the pointer forward and does not write to
    // the input.
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    const auto drain = [&](char* end) { converted.append(buffer, end); };
    while (true) {
        char* target = buffer;
        std::size_t targetLeft = sizeof buffer;
        // The null input form asks iconv for the closing shift sequence, and is used only once the
        // input is used up at the end of the text.
        const std::size_t result = inLeft > 0 || !atEnd
                                       ? ::iconv(iconv_, &in, &inLeft, &target, &targetLeft)
                                       : ::iconv(iconv_, nullptr, nullptr, &target, &targetLeft);
        drain(target);
        if (result != static_cast<std::size_t>(-1)) {
            if (inLeft == 0 && atEnd && text.size() > 0) {
                // The shift state back to the start, for the stateful charsets.
                text = std::string_view();
                continue;
            }
            break;
        }
        // The buffer was full. Its content is already drained and in has advanced, so the next
        // round goes on from there.
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !atEnd) {
            // iconv has moved in past all it converted, so just the cut tail is kept; the text
            // converted before it is still written below.
            pending_.assign(in, inLeft);
            break;
        }
        // A byte that begins nothing this charset knows, or a sequence cut
        // at the very end.
        converted += kReplacement;
        // With no input left, the failure came from the closing call, and there is no byte to step
        // over.
        if (inLeft == 0) break;
        ++in;
        --inLeft;
    }
    // iconv's output is UTF-8: only the control characters are left to mark.
    convertUtf8(converted, out, true);
}

}  // namespace vandra
