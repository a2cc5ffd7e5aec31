// DirectoryScan: lists the files (or directories) of a directory whose names
// fit a wildcard pattern, optionally descending into subdirectories.
//
// scan("dir/sub/*.txt", mode, depth) reads "dir/sub" ("." when the pattern has
// no '/', and the entries' paths then carry no directory prefix) and queues a
// ScanEntry for every entry whose name fits the part after the last '/'
// (wildcardMatch, ignoring case) and whose last-write time lies strictly
// between lowestTime() (0) and highestTime() (the clock at construction plus
// 10000 seconds). Order is the directory listing's; nothing is sorted.
//
// Modes: kFiles lists regular files; any other mode lists directories,
// kDirectoriesDeepestFirst descending into each before listing it, the others
// after. In those modes a directory whose name ends in '.' is skipped.
// Depth: 0 reads only the named directory, a positive depth every level below
// it, -n that many more levels. Symbolic links to directories are listed like
// directories but never descended (a link back up would never end). Entries
// that are neither regular files nor directories (pipes, sockets, devices,
// dangling links) are ignored.
//
// totalSize() and fileCount() sum every regular file seen by the outermost
// scan and its descents, listed or not; they restart with each outermost scan.
// A directory that cannot be read ends its part of the scan quietly.
//
// With both construction flags set the reading of a directory is narrowed to
// names that fit the pattern literally ('*' and '\' only) before anything is
// counted or descended, and the listing match runs in literal mode too.
#pragma once

#include <cstdint>

#include "base/PointerQueue.h"
#include "base/ScanEntry.h"
#include "base/SharedString.h"

namespace vandra {

class DirectoryScan {
public:
    static constexpr int kFiles = 0;
    static constexpr int kDirectories = 1;
    static constexpr int kDirectoriesDeepestFirst = 2;
    static constexpr std::int64_t kFutureWindow = 10000;  // seconds past construction

    explicit DirectoryScan(bool usePattern = false, bool second = false);
    virtual ~DirectoryScan() = default;
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    // Adds the matching entries at the back of the queue.
    void scan(const SharedString& pattern, int mode, int depth);

    // Moves the front entry into out and returns 1, or returns 0 when none is left.
    int takeNext(ScanEntry& out) { return entries_.popFront(out); }

    PointerQueue<ScanEntry>& entries() { return entries_; }
    std::uint64_t totalSize() const { return totalSize_; }
    int fileCount() const { return fileCount_; }
    std::int64_t lowestTime() const { return lowestTime_; }
    std::int64_t highestTime() const { return highestTime_; }

private:
    PointerQueue<ScanEntry> entries_;
    bool usePattern_;
    bool second_;
    int nesting_ = 0;
    std::int64_t lowestTime_ = 0;
    std::int64_t highestTime_;
    std::uint64_t totalSize_ = 0;
    int fileCount_ = 0;
};

}  // namespace vandra
