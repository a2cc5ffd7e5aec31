// WireFilter: the message text as it goes on the wire inside a transfer.
//
// Every line ends with CR LF (RFC 5321 2.3.8, RFC 3977 3.1.1, RFC 3501 4.3):
// a bare line feed and a bare carriage return each become CR LF, a CR LF pair
// stays one line end. With dots set, every line that begins with "." gets a
// second "." in front (the transparency rule of dot-terminated transports),
// judged at these same line starts, so a server that removes dots only after
// CR LF gets the text back unchanged. Headers and body pass through the same
// filter, so no line of either can end the transfer early.
//
// Content may arrive in blocks cut anywhere (between the CR and the LF of a
// pair too). The filter appends to the caller's string and never fails; the
// output grows by at most two bytes per input byte.
#pragma once

#include <cstddef>
#include <string>

namespace vandra {

class WireFilter {
public:
    explicit WireFilter(bool dots = true) : dots_(dots) {}

    void filter(const char* data, std::size_t length, std::string& out);
    // Starts a new transfer: the next byte begins a line.
    void reset() {
        lineStart_ = true;
        afterCr_ = false;
    }
    bool atLineStart() const { return lineStart_; }

private:
    bool dots_;
    bool lineStart_ = true;
    // The last byte was a CR already sent as CR LF: a LF right after it is
    // that same line end.
    bool afterCr_ = false;
};

}  // namespace vandra
