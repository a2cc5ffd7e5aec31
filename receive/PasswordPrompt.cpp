#include "receive/PasswordPrompt.h"

#include <iostream>
#include <string>

#include "base/Terminal.h"

namespace vandra {

SharedString promptPassword(std::istream& in, std::ostream& out) {
    std::string line;
    if (&in == &std::cin) {
        if (Terminal::readSecret("Password: ", line) != 1) line.clear();
        return SharedString(line);
    }
    out << "Password: " << std::flush;
    if (!std::getline(in, line)) line.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << std::endl;
    return SharedString(line);
}

}  // namespace vandra
