// DotStuffer: the transparency filter of dot-terminated transports.
//
// A message sent over SMTP or NNTP ends at a line that holds a single ".", so
// every line of the content that begins with "." gets a second "." in front
// (RFC 5321 4.5.2, RFC 3977 3.1.1). Whether a line has started is kept from one
// call to the next, so content may arrive in blocks cut anywhere. A line starts
// after a line feed; carriage returns are plain bytes here.
//
// The filter appends to the caller's string and never fails; the output grows
// by at most one byte per input line.
#pragma once

#include <cstddef>
#include <string>

namespace vandra {

class DotStuffer {
public:
    // Appends data to out, doubling each "." that begins a line.
    void filter(const char* data, std::size_t length, std::string& out);

    bool atLineStart() const { return lineStart_; }
    // Forgets the position: the next byte is taken as the start of a line.
    void reset() { lineStart_ = true; }

private:
    bool lineStart_ = true;
};

}  // namespace vandra
