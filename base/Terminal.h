// Terminal: the controlling terminal of the run, for what only a person at
// the keyboard should see or type.
//
// readSecret writes the prompt to /dev/tty and reads one line from it with the
// echo off, so a password is neither shown on the screen nor taken from a
// piped standard input, and a prompt never ends up in a redirected standard
// output. The echo is put back however the read ends: a normal return, a read
// error, or SIGINT, SIGTERM, SIGHUP or SIGQUIT while the line is typed (the
// signal then goes on to the handler that was installed before, or to its
// default action). The line end (LF, or CR LF) is not part of the line; a
// line is cut at kMaxSecret bytes.
//
// Results:
//   readSecret  1 when a line (possibly empty) was read, 0 when the run has no
//               controlling terminal, -errno when reading it failed
//   isTerminal  true when the descriptor is a terminal
#pragma once

#include <cstddef>
#include <string>

namespace vandra {

class Terminal {
public:
    static constexpr std::size_t kMaxSecret = 4096;

    static int readSecret(const char* prompt, std::string& line);
    static bool isTerminal(int descriptor);
};

}  // namespace vandra
