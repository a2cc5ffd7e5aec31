// promptPassword: asks for the mailbox password on the console.
//
// Writes "Password: " (flushed), reads one line from the input and ends the
// prompt with a line feed. When the input is the terminal its echo is off
// while the line is typed, so the password never shows on the screen. The
// line end (LF, or CR LF) is not part of the result; an input at its end gives
// the empty text.
#pragma once

#include <iosfwd>

#include "base/SharedString.h"

namespace vandra {

SharedString promptPassword(std::istream& in, std::ostream& out);

}  // namespace vandra
