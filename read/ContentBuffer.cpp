/*
 * Holds a run of bytes as a file prefix of written_ bytes followed by memory_, so size_ equals
 * written_ plus memory_.size() at every step; before a spill written_ is 0. Appends grow memory_,
 * and flush moves it to the end of the prefix. Whole-content readers flush first, which is why
 * flush is const and changes mutable fields, while readAt picks the side that holds the offset.
 * The first error stays in error_ and stops further appends and flushes until clear or a move
 * assignment replaces the state.
 */
#include "read/ContentBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <utility>

namespace vandra {

namespace {

// Writes everything at offset, across short writes and interruptions;
// false with errno set. The offset is explicit because a cut (ftruncate)
// leaves the file position where it was.
bool writeAll(int handle, const char* data, std::size_t length, std::size_t offset) {
    while (length > 0) {
        const ssize_t written = ::pwrite(handle, data, length, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that makes no progress would loop forever, so it is reported as a full disk.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        offset += static_cast<std::size_t>(written);
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// A private file nobody else can open: O_TMPFILE has no name at all; where
// the file system lacks it, a fresh name is removed right after creation.
// The handle and whether the file can still be given a name.
std::pair<int, bool> privateFile(const std::string& directory) {
    const std::string where = directory.empty() ? std::string(".") : directory;
#ifdef O_TMPFILE
    const int unnamed = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return {unnamed, true};
    // These errors mean that O_TMPFILE is not supported here, so the named way is tried; another
    // error, such as a missing directory, would stop that way too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {-1, false};
#endif
    std::string path = where + "/.vandra-spool-XXXXXX";
    // mkostemp puts the real name into path, which unlink then needs.
    const int handle = ::mkostemp(path.data(), O_CLOEXEC);
    if (handle < 0) return {-1, false};
    ::unlink(path.c_str());
    return {handle, false};
}

}  // namespace

ContentBuffer::ContentBuffer(std::string text) : memory_(std::move(text)), size_(memory_.size()) {}

ContentBuffer::ContentBuffer(const char* text) : ContentBuffer(std::string(text)) {}

ContentBuffer::~ContentBuffer() {
    if (handle_ >= 0) ::close(handle_);
}

ContentBuffer::ContentBuffer(ContentBuffer&& other) noexcept
    : memory_(std::move(other.memory_)),
      size_(other.size_),
      written_(other.written_),
      handle_(other.handle_),
      linkable_(other.linkable_),
      directory_(std::move(other.directory_)),
      error_(other.error_) {
    // Without this both destructors would close the same descriptor.
    other.handle_ = -1;
    other.size_ = other.written_ = 0;
    other.error_ = 0;
    // A moved-from string has unspecified content; clearing it makes it agree with size 0.
    other.memory_.clear();
}

ContentBuffer& ContentBuffer::operator=(ContentBuffer&& other) noexcept {
    // A self-move would otherwise close the file that the buffer goes on using.
    if (this == &other) return *this;
    if (handle_ >= 0) ::close(handle_);
    memory_ = std::move(other.memory_);
    size_ = other.size_;
    written_ = other.written_;
    handle_ = other.handle_;
    linkable_ = other.linkable_;
    directory_ = std::move(other.directory_);
    error_ = other.error_;
    other.handle_ = -1;
    other.size_ = other.written_ = 0;
    other.error_ = 0;
    other.memory_.clear();
    return *this;
}

void ContentBuffer::fail(int error) const {
    // Later errors are mostly results of the first, so the first is kept; a 0 becomes EIO because
    // error_ 0 means not failed.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void ContentBuffer::append(std::string_view data) {
    if (data.empty() || failed()) return;
    // With 200000 bytes waiting and 100000 arriving, 300000 exceeds the block of 262144: the
    // 200000 go to the file and the 100000 become the new block. The flush must come before a
    // direct write, or the bytes would land out of order.
    if (handle_ >= 0 && memory_.size() + data.size() > kWriteBlock) {
        if (!flush()) return;
        if (data.size() >= kWriteBlock) {
            // A large block goes straight to the file.
            if (!writeAll(handle_, data.data(), data.size(), written_)) {
                fail(errno);
                return;
            }
            written_ += data.size();
            size_ += data.size();
            return;
        }
    }
    memory_.append(data);
    size_ += data.size();
}

bool ContentBuffer::spill(const std::string& directory) {
    if (failed()) return false;
    if (handle_ >= 0) return true;
    const auto [handle, linkable] = privateFile(directory);
    if (handle < 0) {
        fail(errno);
        return false;
    }
    handle_ = handle;
    linkable_ = linkable;
    directory_ = directory;
    written_ = 0;
    // Less than a block simply stays in memory_ as the first write block, so the new file can
    // remain empty for now.
    if (memory_.size() >= kWriteBlock) {
        if (!flush()) return false;
    } else {
        memory_.reserve(kWriteBlock);
    }
    return true;
}

bool ContentBuffer::flush() const {
    // Nothing to write counts as success unless an earlier step has failed.
    if (handle_ < 0 || memory_.empty()) return !failed();
    if (failed()) return false;
    if (!writeAll(handle_, memory_.data(), memory_.size(), written_)) {
        fail(errno);
        return false;
    }
    written_ += memory_.size();
    memory_.clear();
    return true;
}

void ContentBuffer::finishWriting() {
    if (handle_ < 0) {
        memory_.shrink_to_fit();
        return;
    }
    flush();
    // flush only clears the string, which may keep its capacity; the swap frees it.
    std::string().swap(memory_);
}

void ContentBuffer::truncate(std::size_t size) {
    if (size >= size_) return;
    // With 262144 bytes written and 300000 in all, a cut to 280000 shortens memory_ to 17856 bytes
    // and leaves the file alone; a cut to 100000 drops memory_ and shortens the file.
    if (handle_ < 0) {
        memory_.resize(size);
    } else if (size >= written_) {
        memory_.resize(size - written_);
    } else {
        memory_.clear();
        if (::ftruncate(handle_, static_cast<off_t>(size)) != 0) fail(errno);
        written_ = size;
    }
    size_ = size;
}

ContentBuffer ContentBuffer::splitOff(std::size_t offset) {
    ContentBuffer tail;
    if (offset >= size_) return tail;
    if (handle_ < 0) {
        tail = ContentBuffer(memory_.substr(offset));
        truncate(offset);
        return tail;
    }
    // Spilling the still empty tail first means that its appends never gather more than one block
    // in memory.
    if (size_ - offset > kWriteBlock) tail.spill(directory_);
    std::size_t at = 0;
    forEachPiece([&](std::string_view piece) {
        const std::size_t end = at + piece.size();
        if (end > offset) {
            // For offset 300000 the first piece ends at 262144 and is skipped; the second starts
            // there, so copying begins 37856 bytes into it. Later pieces are copied from 0.
            const std::size_t from = offset > at ? offset - at : 0;
            tail.append(piece.substr(from));
        }
        at = end;
        return !tail.failed();
    });
    // The tail's bytes are cut from this buffer next, so their loss is recorded here too.
    if (tail.failed()) fail(tail.error());
    truncate(offset);
    return tail;
}

void ContentBuffer::clear() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    linkable_ = false;
    std::string().swap(memory_);
    size_ = written_ = 0;
    error_ = 0;
}

// The view passed to sink is valid only during the call, as the next piece reuses the block. A
// false result means either that sink stopped or that the buffer failed; failed() tells which.
bool ContentBuffer::forEachPiece(const std::function<bool(std::string_view)>& sink) const {
    if (handle_ < 0) {
        const std::string_view all(memory_);
        for (std::size_t at = 0; at < all.size(); at += kReadBlock) {
            if (!sink(all.substr(at, kReadBlock))) return false;
        }
        return true;
    }
    if (!flush()) return false;
    const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
    std::size_t at = 0;
    while (at < written_) {
        const std::size_t want = std::min(kReadBlock, written_ - at);
        const ssize_t got = ::pread(handle_, block.get(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // An end of file before written_ means the file is shorter than recorded, which counts as
        // a read error.
        if (got <= 0) {
            fail(got < 0 ? errno : EIO);
            return false;
        }
        at += static_cast<std::size_t>(got);
        if (!sink(std::string_view(block.get(), static_cast<std::size_t>(got)))) return false;
    }
    return true;
}

std::string ContentBuffer::str() const {
    if (handle_ < 0) return memory_;
    std::string all;
    all.reserve(size_);
    forEachPiece([&all](std::string_view piece) {
        all.append(piece);
        return true;
    });
    return all;
}

// Never flushes, and may return less than asked: with written_ 262144, a read of 1000 bytes at
// 262000 gives 144, and the next call at 262144 continues from memory_.
long long ContentBuffer::readAt(std::size_t offset, char* data, std::size_t length) const {
    if (offset >= size_) return 0;
    length = std::min(length, size_ - offset);
    if (handle_ < 0 || offset >= written_) {
        const std::size_t from = handle_ < 0 ? offset : offset - written_;
        std::memcpy(data, memory_.data() + from, length);
        return static_cast<long long>(length);
    }
    // From the file; a read that reaches the write block stops at its start.
    length = std::min(length, written_ - offset);
    for (;;) {
        const ssize_t got = ::pread(handle_, data, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = EIO;
        return got > 0 ? static_cast<long long>(got) : -1;
    }
}

int ContentBuffer::linkInto(const std::string& path) const {
    if (handle_ < 0 || !linkable_) return 0;
    if (!flush()) {
        // The failure may be an old one, so errno is set again from the stored error.
        errno = error_;
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 1;
    // Another file system, or no /proc: the caller copies.
    if (errno == EXDEV || errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP) return 0;
    return -1;
}

std::string ContentBuffer::temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

bool operator==(const ContentBuffer& buffer, std::string_view text) {
    // Comparing sizes first avoids reading a spilled file when the lengths differ.
    if (buffer.size() != text.size()) return false;
    if (buffer.handle_ < 0) return std::string_view(buffer.memory_) == text;
    return std::string_view(buffer.str()) == text;
}

std::ostream& operator<<(std::ostream& out, const ContentBuffer& buffer) {
    buffer.forEachPiece([&out](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return true;
    });
    return out;
}

}  // namespace vandra
