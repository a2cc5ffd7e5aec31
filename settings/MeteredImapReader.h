// MeteredImapReader: the ImapReader of a run, drawing the fetch of a whole
// message on the terminal's progress line when the run shows it (the size the
// server gave is the total).
#pragma once

#include <cstdint>

#include "proto/ImapReader.h"
#include "settings/ProgressLine.h"

namespace vandra {

class MeteredImapReader : public ImapReader {
public:
    // Every message (or section) read whole goes through here, whichever
    // command fetched it; headers alone are too short to need a line.
    int parseMessage(long long byteCount, int startInBody) override {
        if (!line_.shown() || parseMode == kParseHeaderOnly) {
            return ImapReader::parseMessage(byteCount, startInBody);
        }
        fetched_ = 0;
        size_ = byteCount;
        counting_ = true;
        const int result = ImapReader::parseMessage(byteCount, startInBody);
        counting_ = false;
        line_.finish();
        return result;
    }
    int readLine(char* buffer, int size) override {
        return counted(ImapReader::readLine(buffer, size));
    }
    int read(char* buffer, int size) override { return counted(ImapReader::read(buffer, size)); }

    ProgressLine& progressLine() { return line_; }

private:
    int counted(int got) {
        if (counting_ && got > 0) {
            fetched_ += got;
            line_.update(fetched_, size_);
        }
        return got;
    }

    ProgressLine line_{"Receiving"};
    bool counting_ = false;
    std::int64_t fetched_ = 0;
    std::int64_t size_ = 0;
};

}  // namespace vandra
