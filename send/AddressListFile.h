// readListFile: the addresses of an address list file as one comma-joined list.
//
// One address a line. Skipped: empty lines, lines that begin with a carriage
// return or a backslash, and lines that begin with "#" unless hash is on (then such
// a line is an address). A trailing carriage return and then trailing blanks are
// removed; a line of blanks therefore adds an empty entry (once the list holds
// something, since the comma goes before an entry only then).
//
// Returns the list, or the empty text when the name is empty or the file cannot be
// read (a directory included). Limits: a line is cut at 1023 characters (the rest of it is dropped) and
// at a NUL byte.
#pragma once

#include "base/SharedString.h"

namespace vandra {

inline constexpr int kListLineLimit = 1023;

SharedString readListFile(const SharedString& fileName, bool hash);

}  // namespace vandra
