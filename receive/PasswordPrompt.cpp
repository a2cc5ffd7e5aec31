/*
 * Reads one password line from the given stream while a scoped guard keeps the terminal from
 * echoing it.
 */
#include "receive/PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace vandra {

namespace {

// Turns the terminal's echo off for its lifetime, when standard input is one.
class EchoOff {
public:
    explicit EchoOff(bool active) {
        if (!active || ::isatty(STDIN_FILENO) != 1) return;
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // Only a change that took hold is undone, so the destructor never writes back settings
        // that were not read.
        restore_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (restore_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool restore_ = false;
};

}  // namespace

SharedString promptPassword(std::istream& in, std::ostream& out) {
    out << "Password: " << std::flush;
    std::string line;
    {
        // Only std::cin is matched to the terminal; another stream leaves it alone. Echo is back
        // before the closing line feed is written.
        const EchoOff echoOff(&in == &std::cin);
        if (!std::getline(in, line)) line.clear();
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << std::endl;
    return SharedString(line);
}

}  // namespace vandra
