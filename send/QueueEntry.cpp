/*
 * Builds and reads back the header block in front of a queued message, and serves the message
 * bytes behind it by offset. open reads the front of the file, cuts it at the first empty line,
 * lets parseHeader fill in the envelope, length and body offset, and then holds these against the
 * file's size. read relies on the handle, bodyOffset_ and length_, so it has meaning only after
 * open returned true. Refusals go through damaged, which keeps the reason and yields false.
 */
#include "send/QueueEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vandra {

namespace {

// "<address>" without its brackets; false when the line holds anything else.
bool bracketed(std::string_view value, std::string& address) {
    // The size test comes first because front and back need a character to look at. "<>" passes
    // with an empty address, which parseHeader accepts for the sender but not for a recipient.
    if (value.size() < 2 || value.front() != '<' || value.back() != '>') return false;
    value = value.substr(1, value.size() - 2);
    // "<a> <b>" has the right first and last character and is refused here for the brackets
    // inside.
    if (value.find_first_of("<>") != std::string_view::npos) return false;
    address.assign(value);
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

QueueEntry::~QueueEntry() {
    if (handle_ >= 0) ::close(handle_);
}

std::string QueueEntry::format(std::string_view sender, const std::vector<Recipient>& recipients,
                               std::uint64_t length) {
    std::string block = std::string(kMagic) + "\r\n";
    block += "From: <" + std::string(sender) + ">\r\n";
    for (const Recipient& recipient : recipients)
        block += (recipient.blind ? "Bcc: <" : "To: <") + recipient.address + ">\r\n";
    block += "Length: " + std::to_string(length) + "\r\n\r\n";
    return block;
}

bool QueueEntry::damaged(std::string reason) {
    why_ = std::move(reason);
    return false;
}

bool QueueEntry::parseHeader(std::string_view block) {
    // Recipients are appended below, so a second parse would otherwise add to those of the first.
    sender_.clear();
    recipients_.clear();
    bool haveSender = false;
    bool haveLength = false;
    bool first = true;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = block.find("\r\n", at);
        if (end == std::string_view::npos) return damaged("the header block does not end");
        const std::string_view line = block.substr(at, end - at);
        at = end + 2;
        if (line.size() > kLineLimit) return damaged("a header line is too long");
        // Lines are split at CR LF pairs, so a CR or LF found here stands alone.
        if (line.find('\0') != std::string_view::npos ||
            line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos)
            return damaged("a header line holds a control character");
        if (first) {
            // This test comes before the one for an empty line, so a block that starts with an
            // empty line is refused too.
            if (line != kMagic) return damaged("it is no queue entry of this program");
            first = false;
            continue;
        }
        if (line.empty()) break;
        std::string address;
        if (startsWith(line, "From: ")) {
            if (haveSender || !bracketed(line.substr(6), sender_))
                return damaged("its sender line is wrong");
            haveSender = true;
        } else if (startsWith(line, "To: ") || startsWith(line, "Bcc: ")) {
            const bool blind = line[0] == 'B';
            if (!bracketed(line.substr(blind ? 5 : 4), address) || address.empty())
                return damaged("a recipient line is wrong");
            recipients_.push_back({address, blind});
        } else if (startsWith(line, "Length: ")) {
            const std::string_view digits = line.substr(8);
            // Nineteen digits give at most 9999999999999999999, which fits into 64 bits, so stoull
            // below cannot overflow.
            if (haveLength || digits.empty() || digits.size() > 19 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return damaged("its length line is wrong");
            length_ = std::stoull(std::string(digits));
            haveLength = true;
        } else {
            return damaged("it holds an unknown header line");
        }
    }
    if (!haveSender) return damaged("it names no sender");
    if (recipients_.empty()) return damaged("it names no recipient");
    if (!haveLength) return damaged("it gives no length");
    // at now stands just past the empty line. For the lines "VANDRA-QUEUE 1", "From: <>", "To:
    // <a@b>" and "Length: 5" that is 16 + 10 + 11 + 11 + 2 = 50, so open wants a file of 55 bytes.
    bodyOffset_ = at;
    return true;
}

bool QueueEntry::open(const std::string& path) {
    if (handle_ >= 0) ::close(handle_);
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link.
    handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (handle_ < 0) return damaged(std::string("it cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    // The check asks the open handle, not the path, so it concerns the very file that is read
    // afterwards.
    if (::fstat(handle_, &info) != 0 || !S_ISREG(info.st_mode))
        return damaged("it is no regular file");
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    // At most kHeaderLimit bytes are loaded, however long the message is; the rest is left to
    // read.
    std::string block(std::min<std::uint64_t>(fileSize, kHeaderLimit), '\0');
    std::size_t got = 0;
    while (got < block.size()) {
        const ssize_t n =
            ::pread(handle_, block.data() + got, block.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return damaged(std::string("it cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    block.resize(got);
    // The message usually holds an empty line of its own; the first one in the file ends the
    // header block.
    const std::size_t end = block.find("\r\n\r\n");
    if (end == std::string::npos) return damaged("the header block does not end");
    block.resize(end + 4);
    if (!parseHeader(block)) return false;
    // The offset lies within the bytes just read, so the subtraction in the message cannot wrap.
    // Both a cut file and one with extra bytes are refused.
    if (bodyOffset_ + length_ != fileSize)
        return damaged("its message is " + std::to_string(fileSize - bodyOffset_) +
                       " bytes, its length line says " + std::to_string(length_));
    return true;
}

long long QueueEntry::read(std::uint64_t offset, char* data, std::size_t length) const {
    // Besides marking the end, this keeps length_ - offset below from wrapping.
    if (offset >= length_) return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, length_ - offset));
    for (;;) {
        const ssize_t n = ::pread(handle_, data, length, static_cast<off_t>(bodyOffset_ + offset));
        if (n < 0 && errno == EINTR) continue;
        // May be fewer bytes than asked for, or -1 with errno set, so a caller goes on from the
        // offset it reached. pread leaves no file position behind, and reads may come in any
        // order.
        return n;
    }
}

}  // namespace vandra
