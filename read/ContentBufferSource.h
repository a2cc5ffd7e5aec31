// ContentBufferSource: a ContentBuffer read as a MessageSource, so that a
// message the reader has fetched (held in memory or in its private file)
// can be sent on without being copied into one string.
//
// The buffer is borrowed and must outlive the source; it must not change
// while the source is read. A buffer that has failed (a full disk while it
// was written) is no whole message: every read fails with its error, so a
// send from it fails instead of passing on a cut text.
#pragma once

#include "codec/MessageSource.h"
#include "read/ContentBuffer.h"

namespace vandra {

class ContentBufferSource : public MessageSource {
public:
    explicit ContentBufferSource(const ContentBuffer& buffer) : buffer_(buffer) {}

    std::uint64_t size() const override { return buffer_.size(); }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override;

private:
    const ContentBuffer& buffer_;
};

}  // namespace vandra
