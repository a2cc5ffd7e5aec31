// ContentBuffer: the bytes of one decoded part, or of the message text, of
// any size, in memory that does not grow with them.
//
// A buffer starts in memory. spill moves it into a private temporary file in
// a directory (created with O_TMPFILE where the file system has it, else made
// and unlinked at once, so no name shows and nothing stays behind when the
// program ends); from then on appended bytes collect in a write block of
// kWriteBlock bytes that goes to the file when full. Destroying or clearing
// the buffer closes the file and with it the data.
//
// A buffer that could not be spilled or written (a full disk, a file size
// limit) is failed: it keeps what was written before, drops every later
// byte, and error() tells why (an errno value). Nothing is thrown for it.
//
// Reading: forEachPiece hands the bytes out in order, in pieces of at most
// kReadBlock bytes, until the sink returns false; str() returns them all
// in one string (for the callers that need the whole text: small parts,
// tests). linkInto gives a spilled file a name of its own in a directory on
// the same file system (the name must not exist), so that a caller can keep
// the file without copying it: 1, 0 when the buffer cannot be linked (in
// memory, not an O_TMPFILE file, another file system: copy it instead),
// -1 with errno on another failure.
//
// The buffer is moved, never copied. It converts from a string (and compares
// with one) so that code that builds parsed messages by hand stays short.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vandra {

class ContentBuffer {
public:
    static constexpr std::size_t kWriteBlock = 256 * 1024;
    static constexpr std::size_t kReadBlock = 256 * 1024;

    ContentBuffer() = default;
    ContentBuffer(std::string text);  // NOLINT: a string is the common case
    ContentBuffer(const char* text);  // NOLINT
    ~ContentBuffer();
    ContentBuffer(ContentBuffer&& other) noexcept;
    ContentBuffer& operator=(ContentBuffer&& other) noexcept;
    ContentBuffer(const ContentBuffer&) = delete;
    ContentBuffer& operator=(const ContentBuffer&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool spilled() const { return handle_ >= 0; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // Bytes this buffer holds in memory (its write block once spilled).
    std::size_t memoryBytes() const { return memory_.size(); }

    void append(std::string_view data);
    // Moves the content into a private file in directory ("" is the
    // current one): false (and failed) when that could not be done.
    bool spill(const std::string& directory);
    // Keeps the first size bytes (no change when it holds fewer).
    void truncate(std::size_t size);
    // The bytes from offset on, taken out of this buffer into a new one
    // (spilled into the same directory when this one is).
    ContentBuffer splitOff(std::size_t offset);
    // Writes out the write block and lets go of its memory.
    void finishWriting();
    void clear();

    bool forEachPiece(const std::function<bool(std::string_view)>& sink) const;
    std::string str() const;
    // Copies up to length bytes from offset on (the write block included):
    // the count, 0 at the end, -1 with errno when the file cannot be read.
    long long readAt(std::size_t offset, char* data, std::size_t length) const;
    int linkInto(const std::string& path) const;

    // Where private files go when the caller names no folder: TMPDIR, else /tmp.
    static std::string temporaryDirectory();

    friend bool operator==(const ContentBuffer& buffer, std::string_view text);
    friend std::ostream& operator<<(std::ostream& out, const ContentBuffer& buffer);

private:
    bool flush() const;
    void fail(int error) const;

    // Memory content, or once spilled the bytes not yet written to the file.
    mutable std::string memory_;
    std::size_t size_ = 0;
    // Bytes already in the file.
    mutable std::size_t written_ = 0;
    int handle_ = -1;
    bool linkable_ = false;
    std::string directory_;
    mutable int error_ = 0;
};

}  // namespace vandra
