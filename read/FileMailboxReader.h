// FileMailboxReader: reads one message from a local file ("-mail").
//
// open takes the file's path as its host; the service is not used. The file
// is the mailbox's one message: open succeeds when it can be read (else it is
// neutral, status 0, with the errno) and sets the message count to 1;
// fetchMessage(1) parses the whole file, exactly its size, starting with the
// message headers (every fetch reads the file from its start again). A file
// beyond ParserLimits::kMaxMessageBytes is parsed that far, and
// droppedContent says it was not read whole. fetchMessage is neutral when no
// file is open, fails (-1) for a number other than 1 and for a file that
// gave fewer bytes than its size (incomplete: it shrank, or a read failed),
// and succeeds once the message was read to its size.
//
// The reader is its own message source (LineSource), reading the file as a
// connection reads a socket: readLine copies at most size bytes up to and
// including the line feed (a longer line comes back in pieces), gives the
// last line of a file that lacks one a line feed when there is room, writes a
// NUL after the bytes when there is room, and returns the count, or -1 at the
// end of the file. read returns up to size bytes (0 at the end); peekByte 1
// and the next byte, or 0 at the end.
//
// The file is read in blocks of kReadBlock bytes into the reader's own
// buffer, which the three operations share; a line may straddle two blocks.
#pragma once

#include <cstdio>
#include <memory>

#include "read/LineSource.h"
#include "read/MailboxReader.h"

namespace vandra {

class FileMailboxReader : public MailboxReader, public LineSource {
public:
    static constexpr int kReadBlock = 64 * 1024;

    FileMailboxReader() = default;
    ~FileMailboxReader() override;

    Result open(const SharedString& path, const SharedString& service) override;
    int messageCount() override;
    Result fetchMessage(int number) override;

    LineSource& messageSource() override { return *this; }

    int read(char* buffer, int size) override;
    int peekByte(char& out) override;
    int readLine(char* buffer, int size) override;

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // The open message file; absent until open succeeds. The source reads it
    // ahead into its buffer, so its position is not where the next read
    // starts: read the message through the source only.
    std::unique_ptr<std::FILE, FileCloser> input;

private:
    void dropBuffered() { begin_ = end_ = 0; }
    // Makes sure the buffer holds a byte, reading the next block when it is
    // empty; false at the end of the file (or on a read error).
    bool fill();

    long long fileSize_ = 0;
    bool tooLarge_ = false;
    std::unique_ptr<char[]> block_;
    int begin_ = 0;  // next unread byte of block_
    int end_ = 0;    // one past the last byte read into block_
};

}  // namespace vandra
