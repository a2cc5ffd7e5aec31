// ParserLimits: the bounds that the message parser keeps on hostile input.
//
// Everything a mail server or a mailbox file sends is parsed within these
// limits; input beyond them is cut (consumed and dropped), never allowed to
// grow a buffer or a list without bound. A line is read at most kLineLimit
// bytes at a time (a longer line arrives in pieces). Buffers are sized from
// the byte count the caller gives, but never beyond kMaxCapacity, and grow
// with the data actually received rather than up front.
#pragma once

namespace vandra {

struct ParserLimits {
    // One read of the line slot.
    static constexpr int kLineLimit = 8192;
    // Largest buffer (body, one part, one base64 decoding) a declared size
    // may ask for, and the most decoded bytes one message may keep in all.
    static constexpr int kMaxCapacity = 134217728;
    static constexpr int kMaxDecodedTotal = kMaxCapacity;
    // Room kept beyond the capacity in every buffer (a line end added to a
    // last line that had none).
    static constexpr int kCapacitySlack = 4;
    // Nested multipart containers that are followed; deeper ones are not,
    // and the parse says so (droppedContent), like a part list that is full.
    static constexpr int kMaxBoundaryDepth = 32;
    // A header line with all its continuation lines, and the joined To and
    // Cc values (cut there); continuation beyond it is read and dropped.
    static constexpr int kMaxHeaderLength = 65536;
    // Entries and total value bytes of the header dictionary.
    static constexpr int kMaxHeaderFields = 1000;
    static constexpr int kMaxHeaderBytes = 1048576;
    // Entries of each part list (data, names, types, ids).
    static constexpr int kMaxParts = 4096;
    // Boundaries, content types, charsets and file names taken from a header.
    static constexpr int kMaxParameterLength = 255;
};

}  // namespace vandra
