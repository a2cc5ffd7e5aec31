#include "proto/DotLineSource.h"

#include "proto/DotLineFilter.h"

namespace vandra {

void DotLineSource::restart() {
    taken_ = 0;
    atLineStart_ = true;
    ended_ = false;
    overLimit_ = false;
    failed_ = false;
}

bool DotLineSource::count(int got) {
    if (got < 0) failed_ = true;
    if (got <= 0) return false;
    taken_ += got;
    if (taken_ > limit_) overLimit_ = true;
    return !overLimit_;
}

int DotLineSource::readLine(char* buffer, int size) {
    for (;;) {
        if (ended_ || overLimit_) return 0;
        const int got = below_.readLine(buffer, size);
        if (got <= 0) {
            count(got);
            return got;
        }
        const bool lineStart = atLineStart_;
        atLineStart_ = buffer[got - 1] == '\n';
        int length = got;
        // S: .
        if (DotLineFilter::apply(buffer, length, lineStart)) {
            ended_ = true;
            taken_ += got;
            return 0;
        }
        // Past the limit the parser gets the end of its input; the caller
        // reads and drops the rest of the answer (or closes the connection).
        if (!count(got)) return 0;
        // A piece that held only the doubled dot is no end of the input.
        if (length > 0) return length;
    }
}

int DotLineSource::peekByte(char& out) {
    if (ended_ || overLimit_) return 0;
    return below_.peekByte(out);
}

int DotLineSource::read(char* buffer, int size) {
    if (ended_ || overLimit_) return 0;
    const int got = below_.read(buffer, size);
    if (got > 0) atLineStart_ = buffer[got - 1] == '\n';
    return count(got) ? got : (got < 0 ? got : 0);
}

}  // namespace vandra
