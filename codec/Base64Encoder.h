// Base64Encoder: streaming base64 (RFC 2045, section 6.8, standard alphabet).
//
// Bytes handed to put or write are encoded in groups of three and written to
// the target at once, so memory does not depend on the amount of data. With a
// line length above 0 a CR LF follows the group that brings the line to that
// length or beyond (a multiple of 4, such as 72, gives lines of exactly that
// length); with 0 (or less) no line breaks are written until finish.
// finish writes a partial group with its "=" padding, ends a started line
// with CR LF (also without line breaks), and flushes the target. Empty input
// gives no output at all.
//
// write(data, length) is the fast path: it encodes whole groups into a local
// chunk, a line at a time, four groups in one step with SSSE3 where the
// processor has it (two characters per table lookup otherwise), and hands
// the target whole chunks. It never reads past data + length. The target is
// borrowed and must outlive the encoder.
#pragma once

#include "codec/OutputStream.h"

namespace vandra {

class Base64Encoder {
public:
    Base64Encoder(OutputStream& target, int lineLength);

    void put(char byte) {
        group_[pending_++] = static_cast<unsigned char>(byte);
        if (pending_ == 3) writeGroup();
    }
    void write(const char* data, int length);
    void finish();

private:
    void writeGroup();

    OutputStream& target_;
    int lineLength_;
    bool lineBreaks_;
    int pending_ = 0;
    int column_ = 0;
    unsigned char group_[3] = {0, 0, 0};
};

}  // namespace vandra
