// OutputStream: the character sink every content coder writes into.
//
// Offers put (one byte), write (a block of bytes, NULs included, or a
// NUL-terminated text) and flush. The public operations are plain inline calls
// onto three protected virtual hooks, so a derived stream overrides only
// putByte/writeBytes/flushOutput and never hides an overload of write.
// Coders hand whole blocks to write wherever they can: one virtual call per
// block, not per byte.
//
// A stream reports no errors through this interface; a stream that can fail
// (a socket, a file) keeps its own error state for its owner to read.
// Lengths of 0 or less, and null data, write nothing.
#pragma once

#include <cstring>

namespace vandra {

class OutputStream {
public:
    virtual ~OutputStream() = default;

    void put(char byte) { putByte(byte); }
    void write(const char* data, int length) {
        if (data != nullptr && length > 0) writeBytes(data, length);
    }
    void write(const char* text) {
        if (text != nullptr) write(text, static_cast<int>(std::strlen(text)));
    }
    void flush() { flushOutput(); }

protected:
    OutputStream() = default;
    OutputStream(const OutputStream&) = default;
    OutputStream& operator=(const OutputStream&) = default;

    virtual void putByte(char byte) = 0;
    // Called only with data != nullptr and length > 0.
    virtual void writeBytes(const char* data, int length) = 0;
    virtual void flushOutput() = 0;
};

}  // namespace vandra
