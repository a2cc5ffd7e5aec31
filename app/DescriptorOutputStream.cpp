/*
 * Collects bytes in a buffer and hands them to write when it fills, on a flush or at destruction.
 * used_ counts the bytes waiting, and writeOut alone touches the descriptor and sets error_.
 */
#include "app/DescriptorOutputStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandra {

DescriptorOutputStream::DescriptorOutputStream(int descriptor)
    : descriptor_(descriptor), buffer_(std::make_unique<char[]>(kBuffer)) {}

DescriptorOutputStream::~DescriptorOutputStream() {
    flushOutput();
}

void DescriptorOutputStream::putByte(char byte) {
    if (used_ == kBuffer) flushOutput();
    buffer_[used_++] = byte;
}

void DescriptorOutputStream::writeBytes(const char* data, int length) {
    const auto size = static_cast<std::size_t>(length);
    if (used_ + size <= kBuffer) {
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
        return;
    }
    // What is already buffered has to go out first, or the new block would overtake it.
    flushOutput();
    if (size >= kBuffer) {
        writeOut(data, size);
    } else {
        std::memcpy(buffer_.get(), data, size);
        used_ = size;
    }
}

void DescriptorOutputStream::flushOutput() {
    if (used_ > 0) writeOut(buffer_.get(), used_);
    // Reset even after a failed write, so the buffer has room again and putByte stays within it.
    used_ = 0;
}

void DescriptorOutputStream::writeOut(const char* data, std::size_t length) {
    while (length > 0 && error_ == 0) {
        const ssize_t wrote = ::write(descriptor_, data, length);
        if (wrote < 0) {
            // An interrupted call wrote nothing and is repeated with the same range; any other
            // error ends the loop through its condition.
            if (errno != EINTR) error_ = errno;
            continue;
        }
        if (wrote == 0) {
            error_ = EIO;
            break;
        }
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
}

}  // namespace vandra
