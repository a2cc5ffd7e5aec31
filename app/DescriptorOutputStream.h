// DescriptorOutputStream: an OutputStream onto a file descriptor (standard
// output for the utilities), without the C library's stream in between.
//
// Small writes gather in a buffer of kBuffer bytes; a block at least that
// large goes to the descriptor at once, so a coder's whole chunks are written
// without a copy. Interrupted and partial writes are resumed. The first write
// error is kept (error(), an errno value) and everything after it is dropped;
// flush writes what is buffered. The descriptor is borrowed, never closed.
#pragma once

#include <cstddef>
#include <memory>

#include "codec/OutputStream.h"

namespace vandra {

class DescriptorOutputStream final : public OutputStream {
public:
    static constexpr std::size_t kBuffer = 65536;

    explicit DescriptorOutputStream(int descriptor);
    ~DescriptorOutputStream() override;  // flushes
    DescriptorOutputStream(const DescriptorOutputStream&) = delete;
    DescriptorOutputStream& operator=(const DescriptorOutputStream&) = delete;

    int error() const { return error_; }

protected:
    void putByte(char byte) override;
    void writeBytes(const char* data, int length) override;
    void flushOutput() override;

private:
    void writeOut(const char* data, std::size_t length);

    int descriptor_;
    int error_ = 0;
    std::size_t used_ = 0;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace vandra
