// FileOutputStream: an OutputStream onto a C stream (standard output, or a
// file the caller opened and closes). Write errors stay in the C stream's
// own error state (ferror) for the owner to check.
#pragma once

#include <cstdio>

#include "compose/OutputStream.h"

namespace vandra {

class FileOutputStream final : public OutputStream {
public:
    explicit FileOutputStream(std::FILE* file) : file_(file) {}

protected:
    void putByte(char byte) override { std::fputc(static_cast<unsigned char>(byte), file_); }
    void writeBytes(const char* data, int length) override {
        std::fwrite(data, 1, static_cast<std::size_t>(length), file_);
    }
    void flushOutput() override { std::fflush(file_); }

private:
    std::FILE* file_;
};

}  // namespace vandra
