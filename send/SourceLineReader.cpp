/*
 * Hands out a message source line by line through one reused buffer. offset_ is the absolute
 * position of the next unread byte, and windowStart_ and windowLength_ say which stretch of the
 * source the buffer holds. peek, skip and readLine call fill before touching the buffer, and fill
 * reads again only once offset_ has left that stretch.
 */
#include "send/SourceLineReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vandra {

SourceLineReader::SourceLineReader(const MessageSource& source)
    : source_(source), window_(std::make_unique_for_overwrite<char[]>(MessageSource::kPieceSize)) {}

bool SourceLineReader::fill() {
    // Without a successful read windowLength_ is 0, so this test fails and the first call goes on
    // to read.
    if (offset_ >= windowStart_ && offset_ < windowStart_ + windowLength_) return true;
    if (failed_ || offset_ >= source_.size()) return false;
    const long long got = source_.read(offset_, window_.get(), MessageSource::kPieceSize);
    // A read that yields nothing before the end sets failed_ for good, so later calls do not
    // retry.
    if (got <= 0) {
        failed_ = true;
        return false;
    }
    windowStart_ = offset_;
    windowLength_ = static_cast<std::size_t>(got);
    return true;
}

int SourceLineReader::peek() {
    if (!fill()) return -1;
    // The cast keeps byte 0xFF at 255, distinct from the -1 that marks the end.
    return static_cast<unsigned char>(window_[offset_ - windowStart_]);
}

void SourceLineReader::skip() {
    if (fill()) ++offset_;
}

bool SourceLineReader::readLine(std::string& line, std::size_t keep) {
    if (!fill()) return false;
    const std::size_t base = line.size();
    const std::size_t limit = keep > base ? keep - base : 0;
    // One byte beyond the limit is taken, so that a CR before the line feed
    // of a line that just fits can still be told apart and dropped.
    const std::size_t room = limit == SIZE_MAX ? limit : limit + 1;
    std::size_t taken = 0;
    bool cut = false;
    while (fill()) {
        const char* start = window_.get() + (offset_ - windowStart_);
        const std::size_t available =
            static_cast<std::size_t>(windowStart_ + windowLength_ - offset_);
        const void* feed = std::memchr(start, '\n', available);
        const std::size_t length =
            feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - start)
                            : available;
        const std::size_t copied = std::min(length, room - taken);
        line.append(start, copied);
        taken += copied;
        if (copied < length) cut = true;
        offset_ += length;
        if (feed != nullptr) {
            ++offset_;
            break;
        }
    }
    // With keep 5 and an empty string, "abcde" CR LF takes six bytes and drops the CR. After a cut
    // the last byte taken is not the line's last, so a CR there stays. taken > 0 protects a CR the
    // caller's own text ended with.
    if (!cut && taken > 0 && line.back() == '\r') line.pop_back();
    if (line.size() - base > limit) line.resize(base + limit);
    return true;
}

}  // namespace vandra
