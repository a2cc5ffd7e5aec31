// JoinedContent: a text made of pieces one after another (short strings, the
// buffers of a fetched message and of its parts), read as one MessageSource
// without being copied into one string, so that a text built from a message
// of any size stays out of memory.
//
// A buffer is either taken over (append) or borrowed (appendBorrowed: it
// must outlive the content and not change meanwhile). A read stays inside
// one piece and may give fewer bytes than asked for; once a failed buffer is
// among the pieces every read fails (-1, errno its error), so a text with
// lost bytes is never passed on as whole. forEachPiece hands the bytes out
// in order, at most kPieceSize at a time, until the sink returns false or a
// read fails (false then too).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/MessageSource.h"
#include "read/ContentBuffer.h"

namespace vandra {

class JoinedContent : public MessageSource {
public:
    void append(std::string text);
    void append(ContentBuffer buffer);
    void appendBorrowed(const ContentBuffer& buffer);

    std::uint64_t size() const override { return size_; }
    long long read(std::uint64_t offset, char* data, std::size_t length) const override;
    bool forEachPiece(const std::function<bool(std::string_view)>& sink) const;

private:
    struct Piece {
        std::uint64_t start = 0;
        std::string text;
        std::unique_ptr<ContentBuffer> owned;
        const ContentBuffer* buffer = nullptr;
        std::uint64_t length() const { return buffer != nullptr ? buffer->size() : text.size(); }
    };
    void add(Piece piece);

    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    int error_ = 0;
};

}  // namespace vandra
