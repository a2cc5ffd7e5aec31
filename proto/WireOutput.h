// WireOutput: the stream a message is written onto inside one transfer.
//
// Every block goes through a WireFilter (CR LF line ends; with dots, the
// transparency dots of a dot-terminated transport) and then into the sink,
// the transport's way out. The sink returns the length taken or a negative
// failure; the first failure is kept (error(), 0 while all went out) and
// nothing more is passed on after it, so the writer stops at its next block.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "codec/OutputStream.h"
#include "compose/WireFilter.h"

namespace vandra {

class WireOutput final : public OutputStream {
public:
    using Sink = std::function<int(const char* data, int length)>;

    WireOutput(Sink sink, bool dots) : sink_(std::move(sink)), filter_(dots) {}

    int error() const { return error_; }

protected:
    void putByte(char byte) override { writeBytes(&byte, 1); }
    void writeBytes(const char* data, int length) override;
    void flushOutput() override {}

private:
    Sink sink_;
    WireFilter filter_;
    std::string wire_;
    int error_ = 0;
};

}  // namespace vandra
