#include "run/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

#include "base/WriteAll.h"

namespace vandra {

namespace {

std::string mebibytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

std::string duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

// A line that cannot be drawn is no failure of the transfer: the result goes.
void writeToTerminal(const std::string& text) {
    writeAll(STDERR_FILENO, text);
}

}  // namespace

bool ProgressLine::wanted(bool quiet, bool webRequest, bool tracing) {
    return !quiet && !webRequest && !tracing && ::isatty(STDERR_FILENO) == 1;
}

std::string ProgressLine::text(const char* verb, std::int64_t done, std::int64_t total,
                               double seconds) {
    std::string line = std::string(verb) + ": " + mebibytes(static_cast<double>(done));
    const bool known = total > 0;
    if (known) {
        const std::int64_t shownDone = done < total ? done : total;
        const auto percent =
            static_cast<int>(static_cast<double>(shownDone) * 100.0 / static_cast<double>(total));
        line +=
            " of " + mebibytes(static_cast<double>(total)) + " (" + std::to_string(percent) + "%)";
    }
    // A rate taken over the first moments (the header lines, a slow start)
    // says nothing about the rest.
    if (seconds >= kSecondsBeforeRate && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        line += ", " + mebibytes(rate) + "/s";
        if (known && done < total) {
            line += ", " + duration(static_cast<double>(total - done) / rate) + " left";
        }
    }
    return line;
}

void ProgressLine::update(std::int64_t done, std::int64_t total) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (!started_ || done < lastDone_) {
        if (drawn_) finish();
        started_ = true;
        start_ = now;
    }
    lastDone_ = done;
    if ((total > 0 ? total : done) <= kMinimumBytes) return;
    if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    writeToTerminal("\r" + text(verb_, done, total, seconds) + "\x1b[K");
    drawn_ = true;
    lastDraw_ = now;
}

void ProgressLine::finish() {
    if (drawn_) writeToTerminal("\r\x1b[K");
    drawn_ = false;
    started_ = false;
    lastDone_ = 0;
}

}  // namespace vandra
