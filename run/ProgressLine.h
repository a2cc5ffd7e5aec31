// ProgressLine: one line on the terminal that shows how a long transfer goes.
//
// Shown only when the run allows it (setShown: standard error is a terminal,
// no "-q", no "-v", not the web mail) and only for a transfer of more than
// kMinimumBytes (its total, or what has gone so far when the total is not
// known). The line holds the bytes so far, the rate (once
// kSecondsBeforeRate have passed) and, with a known total, the percentage and
// the time left:
//   Sending: 12.5 MiB of 150.0 MiB (8%), 4.2 MiB/s, 0:33 left
//   Receiving: 3.0 MiB, 1.5 MiB/s
// It is redrawn in place ("\r", then erase to the end of the line) at most
// every kRedrawInterval, and erased by finish, so what the run writes next
// starts on a clean line. It goes straight to the standard error descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vandra {

class ProgressLine {
public:
    static constexpr std::int64_t kMinimumBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds kRedrawInterval{100};
    static constexpr double kSecondsBeforeRate = 0.5;

    explicit ProgressLine(const char* verb) : verb_(verb) {}

    // A run shows the line when standard error is a terminal, "-q" is not
    // given, it is no web request and no trace ("-v") shares the terminal
    // with it.
    static bool wanted(bool quiet, bool webRequest, bool tracing);

    void setShown(bool shown) { shown_ = shown; }
    bool shown() const { return shown_; }

    // done bytes of total so far (total 0 or below: not known). A done below
    // the last one starts a new transfer.
    void update(std::int64_t done, std::int64_t total);
    // Erases the line when it was drawn; the next update starts a new transfer.
    void finish();

    // The line's text after the given seconds.
    static std::string text(const char* verb, std::int64_t done, std::int64_t total,
                            double seconds);

private:
    using Clock = std::chrono::steady_clock;

    const char* verb_;
    bool shown_ = false;
    bool started_ = false;
    bool drawn_ = false;
    std::int64_t lastDone_ = 0;
    Clock::time_point start_{};
    Clock::time_point lastDraw_{};
};

}  // namespace vandra
