// wildcardMatch: matches a file name, sender or subject against a pattern.
//
// Pattern characters (compared from the left, upper-cased first with ignoreCase):
//   ?  any one character          *  a run of characters (see below)
//   #  one digit                  !  one letter
//   @  zero or more digits        $  zero or more letters
//   \  makes the next pattern character literal
// In literal mode only '*' and '\' are special; the others compare as themselves.
//
// A star looks for the first subject character that fits the pattern character
// after it ('#' fits a digit, '!' a letter, anything else itself) and matches on
// from there. When that fails at a letter or digit of the pattern, or the
// pattern ends before the subject, the star tries the next fitting character;
// when it fails at any other pattern character, matching carries on from that
// point and the star is not tried again. So "a*b" does not match "abxbc", and a
// star never retries once a later piece has taken over: the work is bounded by
// the subject length times the pattern length for each star, with no recursion.
// A subject that runs out just before '*', '@' or '$' matches (so "a" matches
// "a*b"); otherwise both must run out together.
//
// Returns 1 for a match, 0 otherwise (also when either text is null).
#pragma once

namespace vandra {

int wildcardMatch(const char* subject, const char* pattern, bool ignoreCase, bool literal);

// Ignore case on, literal mode off.
inline int wildcardMatch(const char* subject, const char* pattern) {
    return wildcardMatch(subject, pattern, true, false);
}

}  // namespace vandra
