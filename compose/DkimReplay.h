// DkimReplay: the clock readings and random draws of a message composed
// twice for its signature (once to hash, once to send), so that both
// compositions write the same Date, Message-ID and boundaries.
//
// While recording, value returns the live value and keeps it; while
// replaying, it returns the kept values in their order (the live one again
// once they are used up); otherwise it returns the live value.
#pragma once

#include <cstddef>
#include <vector>

namespace vandra {

class DkimReplay {
public:
    void record() {
        values_.clear();
        next_ = 0;
        mode_ = Mode::recording;
    }
    void replay() {
        next_ = 0;
        mode_ = Mode::replaying;
    }
    void stop() {
        values_.clear();
        mode_ = Mode::off;
    }

    template <class Live>
    long long value(Live live) {
        if (mode_ == Mode::replaying && next_ < values_.size()) return values_[next_++];
        const long long got = static_cast<long long>(live());
        if (mode_ == Mode::recording) values_.push_back(got);
        return got;
    }

private:
    enum class Mode { off, recording, replaying };
    Mode mode_ = Mode::off;
    std::vector<long long> values_;
    std::size_t next_ = 0;
};

}  // namespace vandra
