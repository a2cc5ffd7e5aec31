// ScanEntry: one file or directory listed by DirectoryScan.
//
// path is the directory part of the scanned pattern, '/', and the entry's
// name (just the name when the pattern had no directory part). size is in
// bytes (0 for directories); time is the last-write time in seconds since 1970.
#pragma once

#include <cstdint>

#include "base/SharedString.h"

namespace vandra {

struct ScanEntry {
    SharedString path;
    std::uint64_t size = 0;
    std::int64_t time = 0;
};

}  // namespace vandra
