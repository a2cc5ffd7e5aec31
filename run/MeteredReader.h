// MeteredReader: a mailbox reader of a run (Pop3Reader or ImapReader), drawing
// the fetch of a whole message on the terminal's progress line when the run
// shows it (the size the server gave is the total).
#pragma once

#include <cstdint>

#include "run/ProgressLine.h"

namespace vandra {

template <class Reader>
class MeteredReader : public Reader {
public:
    // Every message (or section) read whole goes through here, whichever
    // command fetched it; headers alone are too short to need a line.
    int parseMessage(long long byteCount, int startInBody) override {
        if (!line_.shown() || this->parseMode == Reader::kParseHeaderOnly) {
            return Reader::parseMessage(byteCount, startInBody);
        }
        fetched_ = 0;
        size_ = byteCount;
        counting_ = true;
        const int result = Reader::parseMessage(byteCount, startInBody);
        counting_ = false;
        line_.finish();
        return result;
    }
    int readLine(char* buffer, int size) override {
        return counted(Reader::readLine(buffer, size));
    }
    int read(char* buffer, int size) override { return counted(Reader::read(buffer, size)); }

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
