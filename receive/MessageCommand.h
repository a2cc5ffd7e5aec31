// pipeMessageToCommand: runs a command for one received message.
//
// The message text goes into a fresh temporary file (mkstemp in TMPDIR, else
// /tmp; written byte for byte), the command line "<command> < <file>" (with
// feed off "<command>  <file>", the file name as an argument) runs through the
// command interpreter, and the file is removed once the command has ended
// (or by TERM and HUP while it runs: it is on the run's cleanup list).
// The file name is quoted for the shell, so an unusual TMPDIR cannot change
// what runs; the command itself is the user's own text and goes as given.
//
// Result: the command's exit status (0 when it succeeded), or -1 when the
// temporary file could not be written or the interpreter could not be run
// (errno tells why). Console streams are flushed first, so the command's
// output comes after what was already written.
#pragma once

#include <string_view>

#include "base/SharedString.h"

namespace vandra {
class ContentBuffer;
}

namespace vandra {

int pipeMessageToCommand(const SharedString& command, std::string_view message, bool feed);
// The same for a message text of any size, written piece by piece.
int pipeMessageToCommand(const SharedString& command, const ContentBuffer& message, bool feed);

}  // namespace vandra
