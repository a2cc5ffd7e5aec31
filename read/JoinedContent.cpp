/*
 * Lays pieces end to end and maps an offset in the whole text to one of them by binary search.
 * Each append goes through add, which gives the piece its start, grows the total size and
 * remembers the first buffer error. Reads rely on the stored pieces being in order, without gaps
 * and not empty.
 */
#include "read/JoinedContent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vandra {

void JoinedContent::add(Piece piece) {
    if (piece.buffer != nullptr && piece.buffer->failed() && error_ == 0)
        error_ = piece.buffer->error();
    piece.start = size_;
    size_ += piece.length();
    // An empty piece would share its start with the next one; its error has been noted above.
    if (piece.length() > 0) pieces_.push_back(std::move(piece));
}

void JoinedContent::append(std::string text) {
    Piece piece;
    piece.text = std::move(text);
    add(std::move(piece));
}

void JoinedContent::append(ContentBuffer buffer) {
    Piece piece;
    piece.owned = std::make_unique<ContentBuffer>(std::move(buffer));
    // The buffer lives on the heap, so this pointer stays valid when the Piece is moved.
    piece.buffer = piece.owned.get();
    add(std::move(piece));
}

void JoinedContent::appendBorrowed(const ContentBuffer& buffer) {
    Piece piece;
    piece.buffer = &buffer;
    add(std::move(piece));
}

long long JoinedContent::read(std::uint64_t offset, char* data, std::size_t length) const {
    if (error_ != 0) {
        errno = error_;
        return -1;
    }
    if (offset >= size_ || length == 0) return 0;
    // The last piece that starts at or before offset.
    const auto next =
        std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                         [](std::uint64_t at, const Piece& piece) { return at < piece.start; });
    // offset is below size_, so a piece starting at 0 exists and next is past the beginning.
    const Piece* piece = &*(next - 1);
    if (piece->buffer != nullptr && piece->buffer->failed()) {
        errno = piece->buffer->error();
        return -1;
    }
    const std::uint64_t within = offset - piece->start;
    // With pieces of 10 and 20 bytes, a read at 8 gives 2.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, piece->length() - within));
    if (piece->buffer == nullptr) {
        std::memcpy(data, piece->text.data() + within, count);
        return static_cast<long long>(count);
    }
    return piece->buffer->readAt(static_cast<std::size_t>(within), data, count);
}

bool JoinedContent::forEachPiece(const std::function<bool(std::string_view)>& sink) const {
    const auto block = std::make_unique_for_overwrite<char[]>(kPieceSize);
    std::uint64_t at = 0;
    while (at < size_) {
        const long long got = read(at, block.get(), kPieceSize);
        // 0 before the end also counts as failure; otherwise the loop would not advance.
        if (got <= 0) return false;
        if (!sink(std::string_view(block.get(), static_cast<std::size_t>(got)))) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace vandra
