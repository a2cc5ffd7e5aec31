// ListFile: the subscriber list file of the list server, written back and
// guarded against a second run working on it at the same time.
//
// writeListFile splits the list at each "," (a part that begins with a double
// quote only after its closing quote) and writes every non-empty part on a
// line of its own. The file is replaced atomically: the lines go into a new
// temporary file in the same directory, which is flushed to disk, given the
// old file's permission bits (and owner, where allowed), and renamed over the
// old one. A failure at any step removes the temporary file, leaves the old
// file whole and is reported on the error stream ("Could not write list file
// '<name>': <reason>"); the result is then 0, else 1.
//
// ListFileLock takes an exclusive lock (flock) on "<list file>.lock" next to
// the list file, so that two runs over the same list (a cron job that
// overlaps the previous one) take their turns: the second waits for the
// first, at most the given number of seconds, and only then reads the list.
// The lock file is not the list file itself because the rename replaces that
// file, and a lock held on the replaced file would no longer exclude anyone.
// The lock ends with the object.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/SharedString.h"

namespace vandra {

inline constexpr int kListLockWaitSeconds = 300;

// The non-empty parts of a list, split as writeListFile splits it.
std::vector<std::string> listEntries(std::string_view list);

int writeListFile(const SharedString& list, const SharedString& fileName, std::ostream& errors);

class ListFileLock {
public:
    ListFileLock() = default;
    ~ListFileLock();
    ListFileLock(const ListFileLock&) = delete;
    ListFileLock& operator=(const ListFileLock&) = delete;

    // 1 when the lock is held; 0 after the wait or when the lock file cannot
    // be opened, with a line on errors ("Could not lock list file ...").
    int acquire(const SharedString& listFile, int waitSeconds, std::ostream& errors);
    void release();
    bool held() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

}  // namespace vandra
