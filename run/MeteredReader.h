// MeteredReader: a mailbox reader of a run (Pop3Reader or ImapReader), drawing
// the fetch of a whole message on the terminal's progress line when the run
// shows it (the size the server gave is the total). The bytes are counted
// as the parser takes them from the reader's message source.
#pragma once

#include <cstdint>

#include "read/LineSource.h"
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
    LineSource& messageSource() override {
        LineSource& source = Reader::messageSource();
        if (!counting_) return source;
        counted_.inner = &source;
        return counted_;
    }

    ProgressLine& progressLine() { return line_; }

private:
    // The reader's own source, its reads counted on the way through.
    class CountedSource : public LineSource {
    public:
        explicit CountedSource(MeteredReader& owner) : owner_(owner) {}
        int readLine(char* buffer, int size) override {
            return owner_.counted(inner->readLine(buffer, size));
        }
        int peekByte(char& out) override { return inner->peekByte(out); }
        int read(char* buffer, int size) override {
            return owner_.counted(inner->read(buffer, size));
        }
        bool endMarkSeen() const override { return inner->endMarkSeen(); }

        LineSource* inner = nullptr;

    private:
        MeteredReader& owner_;
    };

    int counted(int got) {
        if (got > 0) {
            fetched_ += got;
            line_.update(fetched_, size_);
        }
        return got;
    }

    ProgressLine line_{"Receiving"};
    CountedSource counted_{*this};
    bool counting_ = false;
    std::int64_t fetched_ = 0;
    std::int64_t size_ = 0;
};

}  // namespace vandra
