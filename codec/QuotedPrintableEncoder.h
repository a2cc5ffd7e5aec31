// QuotedPrintableEncoder: the body form of encodeQuotedPrintable for a text
// that arrives in blocks (a message of any size read piece by piece).
//
// The blocks given to encode, one after another, and then finish, give
// exactly the text that encodeQuotedPrintable (body mode) gives for all of
// them at once: the encoder carries the column over and holds the last byte
// of each block back until the next byte (or the end) is known, since that
// byte decides whether a blank is protected and whether a CR is a line end.
// Unlike the one-call form it has no input limit: nothing is cut.
#pragma once

#include <cstddef>
#include <string>

namespace vandra {

class QuotedPrintableEncoder {
public:
    // Appends the encoded text of data (up to its last byte) to out.
    void encode(const char* data, std::size_t length, std::string& out);
    // Appends the held byte; the encoder then starts a new text.
    void finish(std::string& out);

private:
    void put(unsigned char byte, int next, std::string& out);

    int column_ = 1;
    int held_ = -1;
};

}  // namespace vandra
