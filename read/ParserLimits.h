// ParserLimits: the bounds that the message parser keeps on hostile input.
//
// Everything a mail server or a mailbox file sends is parsed within these
// limits; input beyond them is cut (consumed and dropped), never allowed to
// grow a buffer or a list without bound. A line is read at most kLineLimit
// bytes at a time (a longer line arrives in pieces). The content itself (the
// message text, every decoded part) is never cut: what does not fit in memory
// goes to temporary files (ContentBuffer), so memory stays bounded by the
// limits here whatever the size of the message.
#pragma once

#include <cstddef>

namespace vandra {

struct ParserLimits {
    // One read of the line slot.
    static constexpr int kLineLimit = 8192;
    // The largest message that is read (1 TiB): far beyond any disk its
    // temporary files could fill, and small enough that no sum of byte
    // counts (three times a listed size, slack added) comes near the 64-bit
    // range. A larger one is not read whole, and the parse says so
    // (droppedContent); a server that announces a larger one fails it.
    static constexpr long long kMaxMessageBytes = 1LL << 40;
    // Room kept beyond a byte count (a line end added to a last line that
    // had none).
    static constexpr int kCapacitySlack = 4;
    // A part (or the message text) beyond this many bytes goes to a
    // temporary file, and so does every part once the parts of one message
    // held in memory reach kMemoryPerMessage bytes together.
    static constexpr std::size_t kMemoryPerPart = 256 * 1024;
    static constexpr std::size_t kMemoryPerMessage = 4 * 1024 * 1024;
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
