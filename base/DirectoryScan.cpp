/*
 * Walks a directory tree by recursion and queues the entries that fit a name pattern and a time
 * window. All levels of one scan share the queue, the totals and the nesting count, which tells
 * the outermost call from its descents. The totals restart with an outermost call, but the queue
 * does not, so results of several scans pile up until they are taken.
 */
#include "base/DirectoryScan.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/WildcardMatch.h"

namespace vandra {

namespace fs = std::filesystem;

namespace {

std::int64_t unixSeconds(fs::file_time_type when) {
    // File times may count from another epoch than the system clock, so they are converted before
    // being compared with Unix seconds.
    const auto sys = std::chrono::file_clock::to_sys(when);
    return std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
}

std::int64_t nowSeconds() {
    const auto now = std::chrono::system_clock::now();
    return std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
}

// Keeps the nesting count right on every way out of a scan.
class NestingGuard {
public:
    explicit NestingGuard(int& nesting) : nesting_(nesting) { ++nesting_; }
    ~NestingGuard() { --nesting_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& nesting_;
};

}  // namespace

DirectoryScan::DirectoryScan(bool usePattern, bool second)
    : usePattern_(usePattern), second_(second), highestTime_(nowSeconds() + kFutureWindow) {}

void DirectoryScan::scan(const SharedString& pattern, int mode, int depth) {
    if (nesting_ == 0) {
        totalSize_ = 0;
        fileCount_ = 0;
    }
    NestingGuard guard(nesting_);

    const std::string_view whole = pattern.view();
    const size_t slash = whole.rfind('/');
    // The prefix keeps its '/', so "/x*" reads the root and not the current directory.
    const std::string prefix(slash == std::string_view::npos ? std::string_view()
                                                             : whole.substr(0, slash + 1));
    const SharedString namePattern(whole.substr(prefix.size()));
    const bool narrowed = usePattern_ && second_;
    // A negative depth counts up to 0, where descending stops: -2 reads the named directory, then
    // one level with -1 and one with 0. A positive depth is passed on unchanged and so never runs
    // out.
    const int nextDepth = depth > 0 ? depth : depth + 1;

    std::error_code ec;
    fs::directory_iterator it(prefix.empty() ? fs::path(".") : fs::path(prefix), ec);
    if (ec) return;

    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // This applies to subdirectories as well, so one whose name does not fit is not descended
        // either.
        if (narrowed && !wildcardMatch(name.c_str(), namePattern.text(), true, true)) continue;

        std::error_code entryError;
        const fs::file_status status = entry.status(entryError);
        if (entryError) continue;
        const bool isDirectory = fs::is_directory(status);
        const bool isFile = fs::is_regular_file(status);
        if (!isDirectory && !isFile) continue;

        std::uint64_t size = 0;
        if (isFile) {
            size = entry.file_size(entryError);
            // On an error file_size returns the largest possible value, which would spoil the
            // total; the file still counts, with size 0.
            if (entryError) size = 0;
            totalSize_ += size;
            ++fileCount_;
        }

        const bool endsInDot = !name.empty() && name.back() == '.';
        if (mode != kFiles && isDirectory && endsInDot) continue;

        // status() follows links, so a link to a directory looks like a directory and needs this
        // separate test. If the test itself fails, the entry is treated as a link and not
        // descended.
        const bool isLink = entry.is_symlink(entryError) || entryError;
        const bool descend = depth != 0 && isDirectory && !endsInDot && !isLink;
        const bool listable = mode == kFiles ? isFile : isDirectory;
        const SharedString path(prefix + name);

        if (descend && mode == kDirectoriesDeepestFirst) {
            scan(path + "/" + namePattern, mode, nextDepth);
        }
        if (listable && wildcardMatch(name.c_str(), namePattern.text(), true, usePattern_)) {
            const fs::file_time_type written = entry.last_write_time(entryError);
            if (!entryError) {
                const std::int64_t time = unixSeconds(written);
                // Both bounds are exclusive, so an entry written at exactly second 0 is left out.
                // The upper bound is fixed at construction and does not move with later scans.
                if (time > lowestTime_ && time < highestTime_) {
                    entries_.pushBack(ScanEntry{path, size, time});
                }
            }
        }
        if (descend && mode != kDirectoriesDeepestFirst) {
            scan(path + "/" + namePattern, mode, nextDepth);
        }
    }
}

}  // namespace vandra
