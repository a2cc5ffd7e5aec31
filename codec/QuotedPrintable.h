// Quoted-printable (RFC 2045, section 6.7) and the Q form of encoded header
// words (RFC 2047, section 4.2).
//
// encodeQuotedPrintable encodes length bytes from data and returns the text.
// Body mode keeps a column and inserts soft line breaks ("=" CR LF) so that no
// output line, the "=" included, is longer than 76 characters; a "." that
// would start a line is encoded, and so is a space or tab before a control
// byte, a byte of 128 or above, or the end of the input. Header mode writes no
// soft breaks and also encodes space, tab, "?" and "_". In body mode a line
// feed, bare or after a CR, is a hard line break written as CR LF, and a CR
// that is not followed by a LF is data ("=0D"); header mode passes both.
//
// encodeHeaderWord returns value unchanged when enabled is false or no byte
// of value is above 126; otherwise the whole value as encoded words
// "=?charset?q?...?=" (space as "=20") of at most kEncodedWordLimit
// characters each, separated by single spaces, so that the header can be
// folded there (RFC 2047 2); in "utf-8" no word ends inside a character.
// Text that looks like an encoded word (looksEncoded), or that holds a word
// longer than kLongestHeaderWord, is encoded even when enabled is false:
// only then does every reader show it as it was given.
//
// Null data or a length of 0 or less gives the empty string; input beyond
// 640 MiB is cut, so that the result always fits a SharedString.
#pragma once

#include <string>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

SharedString encodeQuotedPrintable(const char* data, int length, bool headerMode);

inline constexpr std::size_t kEncodedWordLimit = 75;
inline constexpr std::size_t kLongestHeaderWord = 900;

// "=?" with a later "?=": text a reader would take for encoded words.
bool looksEncoded(std::string_view text);

SharedString encodeHeaderWord(const SharedString& value, const SharedString& charset, bool enabled);

// A display name as encoded words that may stand for a phrase (RFC 2047,
// section 5 (3)): only letters, digits and "!*+-/" stay as they are, a space
// becomes "_", and no word is longer than 75 characters (a word never ends
// inside a UTF-8 character). Words are separated by single spaces.
std::string encodePhrase(std::string_view text, std::string_view charset);

}  // namespace vandra
