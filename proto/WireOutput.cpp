#include "proto/WireOutput.h"

#include <cstddef>

namespace vandra {

void WireOutput::writeBytes(const char* data, int length) {
    if (error_ < 0) return;
    wire_.clear();
    filter_.filter(data, static_cast<std::size_t>(length), wire_);
    const int sent = sink_(wire_.data(), static_cast<int>(wire_.size()));
    if (sent < 0) error_ = sent;
}

}  // namespace vandra
