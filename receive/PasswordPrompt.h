// promptPassword: asks for the mailbox password.
//
// On the run's own standard streams the prompt "Password: " goes to the
// controlling terminal and the line is read from there with the echo off
// (base/Terminal), so a redirected standard output never holds the prompt and
// a piped standard input is never taken for the password; a run without a
// terminal gets the empty text and nothing is written. Any other pair of
// streams is asked as it is: the prompt is written (flushed), one line is read
// and a line feed ends the prompt. The line end (LF, or CR LF) is not part of
// the result; an input at its end gives the empty text.
#pragma once

#include <iosfwd>

#include "base/SharedString.h"

namespace vandra {

SharedString promptPassword(std::istream& in, std::ostream& out);

}  // namespace vandra
