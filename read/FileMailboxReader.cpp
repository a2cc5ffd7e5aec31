#include "read/FileMailboxReader.h"

#include <sys/types.h>

#include <climits>

namespace vandra {

FileMailboxReader::~FileMailboxReader() {
    input.reset();
}

int FileMailboxReader::open(const SharedString& path, const SharedString&) {
    input.reset();
    fileSize_ = 0;
    messageTotal = 1;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.text(), "rb"));
    if (!file) return 0;
    if (fseeko(file.get(), 0, SEEK_END) != 0) return 0;
    const off_t size = ftello(file.get());
    if (size < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) return 0;
    // A message beyond the int byte count is read as far as the count goes.
    fileSize_ = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    partLength = fileSize_;
    input = std::move(file);
    return 1;
}

int FileMailboxReader::messageCount() {
    return messageTotal;
}

int FileMailboxReader::fetchMessage(int number) {
    if (!input) return 0;
    if (number < 1 || number > messageTotal) return -1;
    // A header fetch may come before the full fetch of the same message.
    if (fseeko(input.get(), 0, SEEK_SET) != 0) return -1;
    const int result = parseMessage(fileSize_, 0);
    currentMessage = number;
    return result;
}

int FileMailboxReader::read(char* buffer, int size) {
    if (!input || buffer == nullptr || size <= 0) return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(size), input.get()));
}

int FileMailboxReader::peekByte(char& out) {
    if (!input) return 0;
    const int c = std::getc(input.get());
    if (c == EOF) return 0;
    std::ungetc(c, input.get());
    out = static_cast<char>(c);
    return 1;
}

int FileMailboxReader::readLine(char* buffer, int size) {
    if (!input) return -1;
    if (buffer == nullptr || size <= 0) return 0;
    std::FILE* file = input.get();
    int count = 0;
    bool ended = false;
    while (count < size) {
        const int c = getc_unlocked(file);
        if (c == EOF) {
            ended = true;
            break;
        }
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (count == 0 && ended) return -1;
    if (ended && buffer[count - 1] != '\n' && count < size) buffer[count++] = '\n';
    if (count < size) buffer[count] = '\0';
    return count;
}

}  // namespace vandra
