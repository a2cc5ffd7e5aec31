#include "run/ProgressMeter.h"

#include <cstdio>

namespace vandra {

int ProgressMeter::report(int percent) {
    if (fileName_.empty()) return result_;
    const std::time_t now = std::time(nullptr);
    if (now == lastWrite_ && percent != 100) return result_;
    if (std::FILE* file = std::fopen(fileName_.text(), "w")) {
        std::fprintf(file, "%d\n", percent);
        std::fflush(file);
        std::fclose(file);
    }
    lastWrite_ = now;
    return result_;
}

}  // namespace vandra
