#include "read/FileMailboxReader.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "read/ParserLimits.h"

namespace vandra {

FileMailboxReader::~FileMailboxReader() {
    input.reset();
}

Result FileMailboxReader::open(const SharedString& path, const SharedString&) {
    input.reset();
    dropBuffered();
    fileSize_ = 0;
    messageTotal = 1;
    // The status stays 0 for a file that cannot be read, as it always was.
    const auto unreadable = [] {
        return Result::failure(Result::Kind::neutral, "open", {}, errno);
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.text(), "rb"));
    if (!file) return reported(unreadable());
    if (fseeko(file.get(), 0, SEEK_END) != 0) return reported(unreadable());
    const off_t size = ftello(file.get());
    if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) return reported(unreadable());
    // The stream's own buffer would only copy every block once more.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // A message beyond the largest one read is read that far, and the
    // parse says that it was not read whole.
    tooLarge_ = size > ParserLimits::kMaxMessageBytes;
    fileSize_ = tooLarge_ ? ParserLimits::kMaxMessageBytes : static_cast<long long>(size);
    partLength = fileSize_;
    input = std::move(file);
    // Opening commits nothing: the fetch reads the message to its size.
    return reported(Result::committed(Result::Commit::nothingToDo));
}

int FileMailboxReader::messageCount() {
    return messageTotal;
}

Result FileMailboxReader::fetchMessage(int number) {
    if (!input) return reported(notOffered("fetch"));
    if (number < 1 || number > messageTotal) {
        return reported(Result::failure(Result::Kind::local, "fetch"));
    }
    // A header fetch may come before the full fetch of the same message.
    dropBuffered();
    if (fseeko(input.get(), 0, SEEK_SET) != 0) {
        return reported(Result::failure(Result::Kind::local, "fetch", {}, errno));
    }
    errno = 0;
    const int result = parseMessage(fileSize_, 0);
    if (tooLarge_ && droppedContent.empty()) {
        droppedContent = SharedString("a message larger than " +
                                      std::to_string(ParserLimits::kMaxMessageBytes) + " bytes");
    }
    currentMessage = number;
    // A header-only parse stops at the blank line; a whole one must have
    // come to the size the file had when it was opened.
    const bool whole = parseMode == kParseHeaderOnly || bytesRead >= fileSize_;
    if (!whole || std::ferror(input.get()) != 0) {
        // A read error names its errno; a file that only got shorter has none.
        const int error = std::ferror(input.get()) != 0 ? errno : 0;
        return reported(Result::failure(Result::Kind::incomplete, "fetch", {}, error));
    }
    return reported(Result::committed(Result::Commit::readToSize, result));
}

bool FileMailboxReader::fill() {
    // Refilling only when all bytes are used keeps unread ones from being overwritten; peekByte
    // relies on this, since it leaves begin_ where it is.
    if (begin_ < end_) return true;
    if (!input) return false;
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kReadBlock);
    const std::size_t got = std::fread(block_.get(), 1, kReadBlock, input.get());
    begin_ = 0;
    end_ = static_cast<int>(got);
    return end_ > 0;
}

int FileMailboxReader::read(char* buffer, int size) {
    if (!input || buffer == nullptr || size <= 0) return 0;
    int count = 0;
    while (count < size && fill()) {
        const int take = std::min(size - count, end_ - begin_);
        std::memcpy(buffer + count, block_.get() + begin_, static_cast<std::size_t>(take));
        begin_ += take;
        count += take;
    }
    return count;
}

int FileMailboxReader::peekByte(char& out) {
    if (!input || !fill()) return 0;
    out = block_[static_cast<std::size_t>(begin_)];
    return 1;
}

int FileMailboxReader::readLine(char* buffer, int size) {
    if (!input) return -1;
    if (buffer == nullptr || size <= 0) return 0;
    int count = 0;
    bool ended = false;
    while (count < size) {
        if (!fill()) {
            ended = true;
            break;
        }
        const char* start = block_.get() + begin_;
        // The search stays within both the caller's space and the block; a line that crosses
        // blocks is joined by the next round of the loop.
        const int room = std::min(size - count, end_ - begin_);
        const void* lineEnd = std::memchr(start, '\n', static_cast<std::size_t>(room));
        const int take =
            lineEnd ? static_cast<int>(static_cast<const char*>(lineEnd) - start) + 1 : room;
        std::memcpy(buffer + count, start, static_cast<std::size_t>(take));
        begin_ += take;
        count += take;
        if (lineEnd) break;
    }
    // The end is reported only when no byte was copied. A file holding just "ab" first gives
    // "ab\n" with count 3, and the next call returns -1; count is therefore at least 1 below.
    if (count == 0 && ended) return -1;
    if (ended && buffer[count - 1] != '\n' && count < size) buffer[count++] = '\n';
    if (count < size) buffer[count] = '\0';
    return count;
}

}  // namespace vandra
