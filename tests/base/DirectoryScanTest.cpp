/*
 * Runs DirectoryScan over a small real directory tree and checks what it lists, counts and leaves
 * out. A call to scan() fills a queue of entries, which takeNext() then empties one at a time; the
 * drain helpers turn them into paths relative to the root. The file count and total size describe
 * the latest scan and include files that do not fit the pattern, unless the constructor flags
 * narrow the search. Most comparisons are made on sorted paths, because the order in which a file
 * system returns names is not fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/DirectoryScan.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

namespace fs = std::filesystem;

// Goes through file_clock because the epoch of file times is left to the implementation and need
// not be 1970. Negative seconds give times before 1970.
void setTime(const std::string& path, std::int64_t unixSeconds) {
    const std::chrono::sys_seconds when{std::chrono::seconds(unixSeconds)};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The scanned paths below root, in listing order.
std::vector<std::string> drainInOrder(DirectoryScan& scan, const std::string& root) {
    std::vector<std::string> paths;
    ScanEntry entry;
    while (scan.takeNext(entry)) {
        std::string path = entry.path.str();
        // The prefix is cut only where it stands at the very start. With an empty root the paths
        // stay exactly as the scan reported them.
        if (!root.empty() && path.rfind(root + "/", 0) == 0) path.erase(0, root.size() + 1);
        paths.push_back(path);
    }
    return paths;
}

// Leaves the scan's queue empty, so a later scan on the same object starts from a clean list.
std::vector<std::string> drain(DirectoryScan& scan, const std::string& root) {
    std::vector<std::string> paths = drainInOrder(scan, root);
    std::sort(paths.begin(), paths.end());
    return paths;
}

using Paths = std::vector<std::string>;

// root/a.txt(5) b.TXT(3) README(7) sub/c.txt(2) sub/deeper/d.txt(4) other/e.log(1)
class DirectoryScanTest : public ::testing::Test {
protected:
    // The sizes differ from file to file so that a wrong total points to the file: 5+3+7 = 15 in
    // the root, 22 with the three files below it. "b.TXT" is there to show that patterns ignore
    // case.
    void SetUp() override {
        dir.write("a.txt", "aaaaa");
        dir.write("b.TXT", "bbb");
        dir.write("README", "readme!");
        dir.write("sub/c.txt", "cc");
        dir.write("sub/deeper/d.txt", "dddd");
        dir.write("other/e.log", "e");
    }
    std::string pattern(const std::string& tail) const { return root + "/" + tail; }

    // Must be declared before root, whose initializer reads its path.
    test::TempDir dir;
    std::string root = dir.path().string();
};

TEST_F(DirectoryScanTest, DepthDecidesHowFarTheScanDescends) {
    struct Case {
        int depth;
        Paths want;
        int files;
        std::uint64_t bytes;
    };
    // Depth 0 stays in the root and 1 takes the whole tree, while a negative depth limits the
    // levels below the root. With -1 the scan adds sub/c.txt and other/e.log to the three root
    // files, giving 5 files and 15+2+1 = 18 bytes, though e.log does not fit the pattern.
    const Case cases[] = {
        {0, {"a.txt", "b.TXT"}, 3, 15},
        {1, {"a.txt", "b.TXT", "sub/c.txt", "sub/deeper/d.txt"}, 6, 22},
        {-1, {"a.txt", "b.TXT", "sub/c.txt"}, 5, 18},
        {-2, {"a.txt", "b.TXT", "sub/c.txt", "sub/deeper/d.txt"}, 6, 22},
    };
    for (const Case& c : cases) {
        DirectoryScan scan;
        scan.scan(pattern("*.txt").c_str(), DirectoryScan::kFiles, c.depth);
        EXPECT_EQ(scan.fileCount(), c.files) << "depth " << c.depth;
        EXPECT_EQ(scan.totalSize(), c.bytes) << "depth " << c.depth;
        EXPECT_EQ(drain(scan, root), c.want) << "depth " << c.depth;
    }
}

TEST_F(DirectoryScanTest, EntriesCarrySizeAndLastWriteTime) {
    setTime(dir.file("a.txt"), 1700000000);
    DirectoryScan scan;
    scan.scan(pattern("a.*").c_str(), DirectoryScan::kFiles, 0);
    ScanEntry entry;
    ASSERT_EQ(scan.takeNext(entry), 1);
    EXPECT_EQ(entry.path, pattern("a.txt").c_str());
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(entry.time, 1700000000);
    EXPECT_EQ(scan.takeNext(entry), 0);
    EXPECT_EQ(entry.path, pattern("a.txt").c_str());  // left as it was
}

TEST_F(DirectoryScanTest, FilesOutsideTheTimeWindowAreCountedButNotListed) {
    DirectoryScan scan;
    EXPECT_EQ(scan.lowestTime(), 0);
    // The five seconds allow for time passing between the construction of the scan and this check.
    EXPECT_GE(scan.highestTime(), now() + DirectoryScan::kFutureWindow - 5);
    EXPECT_LE(scan.highestTime(), now() + DirectoryScan::kFutureWindow);

    // Time 0 equals the lower bound, and that bound is exclusive, so a.txt drops out just as
    // old.txt does with its negative time.
    setTime(dir.file("a.txt"), 0);
    setTime(dir.file("b.TXT"), scan.highestTime() + 1);
    dir.write("near.txt", "near");
    setTime(dir.file("near.txt"), scan.highestTime() - 100);
    dir.write("old.txt", "x");
    setTime(dir.file("old.txt"), -5000);

    scan.scan(pattern("*.txt").c_str(), DirectoryScan::kFiles, 0);
    EXPECT_EQ(drain(scan, root), Paths{"near.txt"});
    EXPECT_EQ(scan.fileCount(), 5);
    EXPECT_EQ(scan.totalSize(), 5u + 3u + 7u + 4u + 1u);

    setTime(dir.file("b.TXT"), scan.highestTime());  // the upper bound is exclusive too
    // The name fits because case is ignored, so the empty list can come only from the time.
    scan.scan(pattern("b.txt").c_str(), DirectoryScan::kFiles, 0);
    EXPECT_EQ(drain(scan, root), Paths{});
}

// The file count still means files in these modes: 3 lie in the root and 6 in the whole tree,
// whatever number of directories is listed.
TEST_F(DirectoryScanTest, DirectoryModesListDirectoriesInTheirOrder) {
    for (int mode : {DirectoryScan::kDirectories, DirectoryScan::kDirectoriesDeepestFirst}) {
        DirectoryScan scan;
        scan.scan(pattern("*").c_str(), mode, 0);
        EXPECT_EQ(drain(scan, root), (Paths{"other", "sub"})) << "mode " << mode;
        EXPECT_EQ(scan.fileCount(), 3);

        scan.scan(pattern("*").c_str(), mode, 1);
        const Paths listed = drainInOrder(scan, root);
        Paths sorted = listed;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (Paths{"other", "sub", "sub/deeper"})) << "mode " << mode;
        EXPECT_EQ(scan.fileCount(), 6);

        // Both iterators point into the same vector, so comparing them compares positions in the
        // listing. The sorted comparison above has already shown that both names are present.
        const auto parent = std::find(listed.begin(), listed.end(), "sub");
        const auto child = std::find(listed.begin(), listed.end(), "sub/deeper");
        if (mode == DirectoryScan::kDirectoriesDeepestFirst) {
            EXPECT_LT(child, parent);
        } else {
            EXPECT_LT(parent, child);
        }
    }

    DirectoryScan sizes;
    sizes.scan(pattern("sub").c_str(), DirectoryScan::kDirectories, 0);
    ScanEntry entry;
    ASSERT_EQ(sizes.takeNext(entry), 1);
    EXPECT_EQ(entry.size, 0u);
}

TEST_F(DirectoryScanTest, CurrentParentAndDotEndingDirectoriesAreNeverEntered) {
    // The file inside would fit "*", so it would show up in the list if the scan went into "old.".
    dir.write("old./f.txt", "ff");
    for (int mode : {DirectoryScan::kFiles, DirectoryScan::kDirectories,
                     DirectoryScan::kDirectoriesDeepestFirst}) {
        DirectoryScan scan;
        scan.scan(pattern("*").c_str(), mode, 1);
        for (const std::string& path : drain(scan, root)) {
            const std::string name = fs::path(path).filename().string();
            EXPECT_NE(name, ".");
            EXPECT_NE(name, "..");
            EXPECT_EQ(path.find("old."), std::string::npos) << path;
        }
    }
}

TEST_F(DirectoryScanTest, PatternWithoutDirectoryScansTheCurrentDirectory) {
    // The current directory belongs to the whole process. It is put back before the check, so that
    // a mismatch cannot affect later tests.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    DirectoryScan scan;
    scan.scan("*.txt", DirectoryScan::kFiles, 1);
    const Paths got = drain(scan, "");
    fs::current_path(before);
    EXPECT_EQ(got, (Paths{"a.txt", "b.TXT", "sub/c.txt", "sub/deeper/d.txt"}));
}

TEST_F(DirectoryScanTest, ScansAddToOneQueueAndTotalsRestart) {
    DirectoryScan scan;
    scan.scan(pattern("sub/*").c_str(), DirectoryScan::kFiles, 0);
    EXPECT_EQ(scan.fileCount(), 1);
    scan.scan(pattern("other/*").c_str(), DirectoryScan::kFiles, 0);
    // The second scan sees just e.log, so the count is 1 again and not 2, while the queue still
    // holds c.txt from the first scan.
    EXPECT_EQ(scan.fileCount(), 1);
    EXPECT_EQ(scan.totalSize(), 1u);
    EXPECT_EQ(scan.entries().count(), 2);
    EXPECT_EQ(drain(scan, root), (Paths{"other/e.log", "sub/c.txt"}));
}

TEST_F(DirectoryScanTest, UnreadableDirectoriesEndQuietly) {
    DirectoryScan scan;
    scan.scan(pattern("missing/*").c_str(), DirectoryScan::kFiles, 1);
    // Here a plain file stands where the pattern needs a directory, which must end the same way as
    // a missing one.
    scan.scan(pattern("a.txt/*").c_str(), DirectoryScan::kFiles, 1);
    EXPECT_EQ(scan.entries().count(), 0);
    EXPECT_EQ(scan.fileCount(), 0);

    // Still usable afterwards: the nesting was unwound.
    scan.scan(pattern("other/*").c_str(), DirectoryScan::kFiles, 0);
    EXPECT_EQ(scan.fileCount(), 1);
    EXPECT_EQ(drain(scan, root), Paths{"other/e.log"});
}

TEST_F(DirectoryScanTest, LinksBackUpAreNotFollowed) {
    // The target is relative to sub, so "sub/up" leads back to the root and following it would go
    // round in circles. The dangling link fits "*.txt" by name, yet it is neither listed nor
    // counted.
    fs::create_directory_symlink("..", dir.path() / "sub" / "up");
    fs::create_symlink("gone", dir.path() / "dangling.txt");
    DirectoryScan scan;
    scan.scan(pattern("*.txt").c_str(), DirectoryScan::kFiles, 1);
    EXPECT_EQ(drain(scan, root), (Paths{"a.txt", "b.TXT", "sub/c.txt", "sub/deeper/d.txt"}));
    EXPECT_EQ(scan.fileCount(), 6);

    scan.scan(pattern("*").c_str(), DirectoryScan::kDirectories, 1);
    // The link itself is listed as a directory, but nothing beneath it is.
    EXPECT_EQ(drain(scan, root), (Paths{"other", "sub", "sub/deeper", "sub/up"}));
}

TEST_F(DirectoryScanTest, BothFlagsNarrowTheSearchToThePattern) {
    DirectoryScan scan(true, true);
    scan.scan(pattern("*.txt").c_str(), DirectoryScan::kFiles, 1);
    // Directories do not fit "*.txt", so nothing below root is read or counted.
    EXPECT_EQ(drain(scan, root), (Paths{"a.txt", "b.TXT"}));
    EXPECT_EQ(scan.fileCount(), 2);

    // Read as a wildcard, "q?.txt" would fit both files. With both flags set it has to find only
    // the file that really bears that name.
    dir.write("q?.txt", "q");
    dir.write("qx.txt", "q");
    DirectoryScan literal(true, true);
    literal.scan(pattern("q?.txt").c_str(), DirectoryScan::kFiles, 0);
    EXPECT_EQ(drain(literal, root), Paths{"q?.txt"});
}

}  // namespace
}  // namespace vandra
