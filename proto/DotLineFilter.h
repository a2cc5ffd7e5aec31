// DotLineFilter: the dot rule of a dot-terminated transfer (a POP3 RETR or
// TOP answer, RFC 1939 section 3), undone on one line as it is read.
//
// Only a real line start counts (the first piece of a line longer than one
// read; never a later piece): there the line "." alone (LF or CR LF) is the
// end of the message, and any other line loses its leading dot, which the
// sender doubled. apply changes the bytes in place and returns whether the
// line was the end.
#pragma once

namespace vandra {

class DotLineFilter {
public:
    static bool apply(char* line, int& length, bool lineStart);
};

}  // namespace vandra
