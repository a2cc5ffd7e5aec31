// MailAddress: taking apart the address texts that mail headers use.
//
// An address text is one of "name <local@domain>", "local@domain (name)" or a
// bare "local@domain"; an address list joins such texts with commas. These
// functions never fail: a part that is not there is the empty text.
//
// displayName   the name before "<" (or inside "(...)"), with one pair of double
//               quotes and then one pair of apostrophes removed; empty otherwise
// addressPart   the text inside "<...>", or before "(" without its trailing blanks,
//               or the whole text unchanged
// domainPart    what follows the first "@" of addressPart, up to white space; empty
//               when there is no "@" or nothing before it
// isValidAddress 1 when the text is local@domain, the local part without blanks and
//               commas, the domain dotted and without blanks and commas; else 0
// carriesDisplayName true when the displayName of one entry of the list (split
//               at "," and ";", trailing blanks dropped) equals name
//
// The texts are read as C texts: a NUL byte ends them.
//
// Limits: every part taken out of a text is cut at 1023 characters. For the check,
// a local part longer than that makes the address invalid, and a domain is judged
// by its first 1023 characters.
#pragma once

#include "base/SharedString.h"

namespace vandra {

inline constexpr int kAddressPartLimit = 1023;

SharedString displayName(const SharedString& address);
SharedString addressPart(const SharedString& address);
SharedString domainPart(const SharedString& address);
int isValidAddress(const SharedString& address);
bool carriesDisplayName(const SharedString& list, const SharedString& name);

}  // namespace vandra
