// UuEncoder: uuencoding of one file into an output stream.
//
// Construction writes "begin 644 <name>" and a line feed. The name is the
// text after the last "/" or "\" of the given file name, at most 255
// characters; carriage returns, line feeds and NULs in it become blanks so
// that a name can never end the line it is written on. encode cuts its data
// into lines of at most 45 bytes: a length character, then groups of 3 bytes
// as 4 characters (a zero sextet as "`"), a last short group padded with zero
// bytes, and a line feed. Lines are cut per call, so callers that encode in
// several calls hand over multiples of 45 bytes. finish writes "`" and "end"
// lines. Line ends are single line feeds throughout.
//
// With doubleDots set, a line whose length character is "." (14 bytes) gets a
// second "." in front, for transports that end their data with a lone dot.
//
// The encoder writes either onto a borrowed stream (which must outlive it) or
// into a memory buffer of its own, whose capacity is a starting size only;
// size() and data() read that own buffer (0 and "" on a borrowed stream).
#pragma once

#include <memory>
#include <string_view>

#include "codec/MemoryOutputStream.h"
#include "codec/OutputStream.h"

namespace vandra {

class UuEncoder {
public:
    static constexpr int kMaxNameLength = 255;
    static constexpr int kBytesPerLine = 45;

    UuEncoder(std::string_view fileName, OutputStream& target);
    UuEncoder(std::string_view fileName, int capacity);

    void encode(const char* data, int length);
    void finish();

    int size() const { return own_ ? own_->size() : 0; }
    const char* data() const { return own_ ? own_->data() : ""; }

    bool doubleDots = false;

private:
    void writeBegin(std::string_view fileName);

    std::unique_ptr<MemoryOutputStream> own_;
    OutputStream* target_;  // own_ or the caller's stream; never owning
};

}  // namespace vandra
