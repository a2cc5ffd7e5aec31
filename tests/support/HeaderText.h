// HeaderText: header lines of a written message as a test reads them.
#pragma once

#include <string>

namespace vandra::test {

// Header lines as one line each: a line break before a blank goes.
std::string unfold(const std::string& text);

}  // namespace vandra::test
