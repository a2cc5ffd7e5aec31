// PasswordCommand: the password (or token) printed by a command the user
// names ("-passcmd:", PASSCMD), so that a secret can come from a keyring, a
// vault or a token refresher instead of a file or the command line.
//
// run starts the command with /bin/sh -c, its standard input from /dev/null
// (the message text may be waiting on vandra's own) and its standard error
// left to the user; the first line of its standard output, without its line
// end, is the password. It returns false with the reason in error when the
// command cannot be started, exits other than 0 or is killed, prints no
// line with text, or has not finished within kTimeLimitSeconds (it is killed
// then). Neither the command line nor what it printed is ever written
// anywhere by this class; error names only what went wrong.
//
// Limits: at most kOutputLimit bytes of output are read; the rest is
// drained and dropped.
#pragma once

#include <cstddef>
#include <string>

namespace vandra {

class PasswordCommand {
public:
    static constexpr int kTimeLimitSeconds = 120;
    static constexpr std::size_t kOutputLimit = 64 * 1024;

    static bool run(const std::string& command, std::string& password, std::string& error);
};

}  // namespace vandra
