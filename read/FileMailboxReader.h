// FileMailboxReader: reads one message from a local file ("-mail").
//
// open takes the file's path as its host; the service is not used. The file
// is the mailbox's one message: open returns 1 when it can be read (0
// otherwise) and sets the message count to 1; fetchMessage(1) parses the whole
// file, exactly its size, starting with the message headers (every fetch reads
// the file from its start again). fetchMessage returns 0 when no file is
// open, -1 for a number other than 1, else the parser's 1.
//
// The line slot reads the file as the connection reads a socket: readLine
// copies at most size bytes up to and including the line feed (a longer line
// comes back in pieces), gives the last line of a file that lacks one a line
// feed when there is room, writes a NUL after the bytes when there is room,
// and returns the count, or -1 at the end of the file. read returns up to size
// bytes (0 at the end); peekByte 1 and the next byte, or 0 at the end.
#pragma once

#include <cstdio>
#include <memory>

#include "read/MailboxReader.h"

namespace vandra {

class FileMailboxReader : public MailboxReader {
public:
    FileMailboxReader() = default;
    ~FileMailboxReader() override;

    int open(const SharedString& path, const SharedString& service) override;
    int messageCount() override;
    int fetchMessage(int number) override;

    int read(char* buffer, int size) override;
    int peekByte(char& out) override;
    int readLine(char* buffer, int size) override;

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // The open message file; absent until open succeeds.
    std::unique_ptr<std::FILE, FileCloser> input;

private:
    int fileSize_ = 0;
};

}  // namespace vandra
