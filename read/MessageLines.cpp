/*
 * Fetches the parser's input line by line into one buffer and settles line ends and header folding
 * there. read asks the source for at most lineLimit bytes and converts the line end by the current
 * mode. joinContinuationLines has to follow a read, since it extends the line that read left in
 * line_. The reader's bytesRead counts bytes taken from the source, not those left after
 * conversion, because lineLimit and moreInput measure it against the byte count.
 */
#include "read/MessageLines.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/Text.h"
#include "read/LineSource.h"
#include "read/MailboxReader.h"
#include "read/ParserLimits.h"

namespace vandra {

namespace {

using Limits = ParserLimits;

bool startsSubject(std::string_view line) {
    constexpr std::string_view kSubject = "subject:";
    if (line.size() < kSubject.size()) return false;
    for (std::size_t i = 0; i < kSubject.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != kSubject[i]) return false;
    }
    return true;
}

}  // namespace

// line_ has room for a header just below kMaxHeaderLength, one further piece of kLineLimit bytes,
// and the joining space and line feed that may be added.
MessageLines::MessageLines(MailboxReader& reader, LineSource& source, long long byteCount)
    : reader_(reader),
      source_(source),
      byteCount_(byteCount),
      line_(std::make_unique_for_overwrite<char[]>(
          static_cast<std::size_t>(Limits::kMaxHeaderLength + Limits::kLineLimit) + 16)),
      scratch_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(Limits::kLineLimit) +
                                                      16)) {}

// With exactSize, 100 bytes announced and 97 read, the next read may take at most 3, so bytes of
// whatever follows the message stay in the source. 0 means that nothing more may be read.
int MessageLines::lineLimit() const {
    long long limit = Limits::kLineLimit;
    if (reader_.exactSize) {
        limit = std::min(limit, byteCount_ - reader_.bytesRead);
    }
    return limit > 0 ? static_cast<int>(limit) : 0;
}

bool MessageLines::moreInput() const {
    return !reader_.exactSize || reader_.bytesRead < byteCount_;
}

// from is where the newest piece begins, so a joined header is judged by that piece alone.
// "ab\r\n" shrinks from 4 bytes to 3; a piece without a line feed grows by one, which the buffer's
// spare bytes allow.
void MessageLines::normalizeLineEnd(int from) {
    if (reader_.keepLineEnds) return;
    char* line = line_.get();
    if (length_ - from >= 2 && line[length_ - 2] == '\r' && line[length_ - 1] == '\n') {
        line[length_ - 2] = '\n';
        --length_;
    } else if (length_ <= from || line[length_ - 1] != '\n') {
        line[length_++] = '\n';
    }
}

bool MessageLines::read() {
    MailboxReader& r = reader_;
    const int limit = lineLimit();
    if (limit <= 0) return false;
    // A message read up to its "." line stops at the largest one read.
    if (!r.exactSize && r.bytesRead > Limits::kMaxMessageBytes - 2 * Limits::kLineLimit) {
        // Lets the caller tell this stop from the input's own end.
        tooLarge_ = true;
        return false;
    }
    int got = source_.readLine(line_.get(), limit);
    if (got <= 0) return false;
    got = std::min(got, limit);
    r.bytesRead += got;
    length_ = got;
    // A line longer than one read arrives in pieces.
    atLineStart_ = line_[static_cast<std::size_t>(got - 1)] == '\n';
    if (lineEnds_ == LineEnds::normalized) {
        normalizeLineEnd(0);
    } else if (lineEnds_ == LineEnds::localText && !r.keepLineEnds) {
        // got still counts the bytes as read here; a CR LF within the piece shortens length_
        // alone. In the asRead mode neither branch runs and the bytes stay untouched.
        char& last = line_[static_cast<std::size_t>(got - 1)];
        char next = 0;
        if (atLineStart_ && got >= 2 && line_[static_cast<std::size_t>(got - 2)] == '\r') {
            line_[static_cast<std::size_t>(got - 2)] = '\n';
            --length_;
        } else if (!atLineStart_ && last == '\r' && moreInput() && source_.peekByte(next) == 1 &&
                   next == '\n' && source_.read(&next, 1) == 1) {
            // The piece ended between the CR and the LF of its line end.
            ++r.bytesRead;
            last = '\n';
            atLineStart_ = true;
        }
    }
    if (rawTrace) {
        std::string note = "Got (" + std::to_string(got) + ", " + std::to_string(r.bytesRead) +
                           "): " + std::string(line());
        if (!note.empty() && note.back() == '\n') note.pop_back();
        rawTrace(note);
    }
    return true;
}

void MessageLines::tabsToBlanks() {
    std::replace(line_.get(), line_.get() + length_, '\t', ' ');
}

void MessageLines::joinContinuationLines() {
    MailboxReader& r = reader_;
    // Very short lines are never extended. This covers the blank line that ends a header block:
    // without it, an indented first line of the body would be pulled into the headers.
    while (length_ >= 4 && moreInput()) {
        char next = 0;
        if (source_.peekByte(next) != 1 || (next != ' ' && next != '\t')) return;
        while (moreInput() && source_.peekByte(next) == 1 && (next == ' ' || next == '\t')) {
            char skipped = 0;
            if (source_.read(&skipped, 1) != 1) break;
            ++r.bytesRead;
            atLineStart_ = false;
        }
        const bool keep = length_ < Limits::kMaxHeaderLength;
        if (keep) {
            // The old line end goes before the pieces are joined: "To: a,\n" followed by "\t b\n"
            // becomes "To: a, b\n".
            while (length_ > 0 && Text::isSpace(line_[static_cast<std::size_t>(length_ - 1)]))
                --length_;
            if (!startsSubject(line())) line_[static_cast<std::size_t>(length_++)] = ' ';
        }
        const int limit = lineLimit();
        // Once the header is full, further pieces go to scratch_, so the source still moves past
        // them and the next read starts at a new field.
        char* at = keep ? line_.get() + length_ : scratch_.get();
        const int got = limit > 0 ? source_.readLine(at, limit) : 0;
        if (got <= 0) {
            // The line feed was trimmed off above and is put back when nothing follows the blanks.
            if (keep) line_[static_cast<std::size_t>(length_++)] = '\n';
            return;
        }
        r.bytesRead += std::min(got, limit);
        atLineStart_ = at[std::min(got, limit) - 1] == '\n';
        if (keep) {
            const int from = length_;
            length_ += std::min(got, limit);
            normalizeLineEnd(from);
        }
    }
}

}  // namespace vandra
