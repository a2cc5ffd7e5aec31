// StringReader: a mailbox reader whose message source is a string in memory.
//
// readLine, peekByte and read behave as the socket connection's do: a line
// comes back with its line feed, a line longer than the space in pieces, 0 at
// the end. consumed() tells how far the parser read. A dot-terminated parse
// reads the string through the POP3 reader's dot filter.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proto/DotLineSource.h"
#include "read/LineSource.h"
#include "read/MailboxReader.h"
#include "support/VandraRun.h"

namespace vandra::test {

class StringReader : public MailboxReader, public LineSource {
public:
    explicit StringReader(std::string data = {}) : data_(std::move(data)) {}

    void reset(std::string data) {
        data_ = std::move(data);
        at_ = 0;
    }

    LineSource& messageSource() override {
        if (exactSize) return *this;
        dotted_.restart();
        return dotted_;
    }

    int readLine(char* buffer, int size) override {
        if (size <= 0 || at_ >= data_.size()) return 0;
        int count = 0;
        while (count < size && at_ < data_.size()) {
            const char c = data_[at_++];
            buffer[count++] = c;
            if (c == '\n') break;
        }
        return count;
    }
    int peekByte(char& out) override {
        if (at_ >= data_.size()) return 0;
        out = data_[at_];
        return 1;
    }
    int read(char* buffer, int size) override {
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(size, 0)), data_.size() - at_);
        std::memcpy(buffer, data_.data() + at_, count);
        at_ += count;
        return static_cast<int>(count);
    }

    // Parses the whole text as one message of exactly its size.
    int parseAll(int startInBody = 0) {
        exactSize = 1;
        return parseMessage(static_cast<int>(data_.size()), startInBody);
    }
    // Parses up to the line "." as a POP3 reader does.
    int parseDotTerminated(int estimate = 0) {
        exactSize = 0;
        return parseMessage(estimate > 0 ? estimate : static_cast<int>(data_.size()), 0);
    }

    std::size_t consumed() const { return at_; }

private:
    std::string data_;
    std::size_t at_ = 0;
    DotLineSource dotted_{*this};
};

inline std::string fixturePath(const std::string& name) {
    return sourceDir() + "/tests/fixtures/read/" + name;
}

inline std::string fixture(const std::string& name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every part as "name|type|data", the lists taken apart with nextPart.
inline std::vector<std::string> takeParts(MailboxReader& reader) {
    std::vector<std::string> parts;
    while (auto data = reader.nextPart()) {
        parts.push_back(reader.partName.str() + "|" + reader.contentType.str() + "|" + *data);
    }
    return parts;
}

}  // namespace vandra::test
