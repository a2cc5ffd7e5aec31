// ProgressMeter: writes the percentage of a message sent into the meter file,
// which another program can watch.
//
// The file holds one line, the latest percentage, rewritten at most once a
// second; 100 is always written. An empty file name means no meter. A file
// that cannot be opened is skipped silently.
#pragma once

#include <ctime>

#include "base/SharedString.h"

namespace vandra {

class ProgressMeter {
public:
    explicit ProgressMeter(const SharedString& fileName) : fileName_(fileName) {}

    // Returns the progress result (always 0), as the senders' progress does.
    int report(int percent);

    const SharedString& fileName() const { return fileName_; }

private:
    SharedString fileName_;
    std::time_t lastWrite_ = 0;
    int result_ = 0;
};

}  // namespace vandra
