// Writing the subscriber list back, and the lock that keeps two runs apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "receive/ListFile.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::TempDir;

// Four commas lie outside the quotes and make five pieces; the two empty ones are dropped, which
// leaves three. The comma within the quoted name does not split, and a leading "#" stays part of
// its entry.
TEST(ListFileTest, SplitsAtCommasOutsideQuotes) {
    const std::vector<std::string> expected = {"a@x.example", "\"Doe, Jo\" <jo@x.example>",
                                               "#b@x.example"};
    EXPECT_EQ(listEntries("a@x.example,,\"Doe, Jo\" <jo@x.example>,#b@x.example,"), expected);
    EXPECT_TRUE(listEntries("").empty());
}

TEST(ListFileTest, ReplacesTheFileKeepingItsPermissions) {
    TempDir dir;
    const std::string path = dir.write("list.txt", "old@x.example\n");
    ::chmod(path.c_str(), 0640);
    std::ostringstream errors;
    EXPECT_EQ(writeListFile("a@x.example,#b@x.example", path, errors), 1);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(dir.read("list.txt"), "a@x.example\n#b@x.example\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask strips the file type from st_mode and keeps the permission bits, with set-id and
    // sticky bits included.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ListFileTest, AFailedWriteLeavesWhatWasThereAndSaysSo) {
    TempDir dir;
    // A directory in the list file's place cannot be replaced by a file.
    std::filesystem::create_directory(dir.path() / "list.txt");
    // Lets the test see afterwards that the directory and its content were left alone.
    dir.write("list.txt/inside", "kept");
    std::ostringstream errors;
    const std::string path = (dir.path() / "list.txt").string();
    EXPECT_EQ(writeListFile("a@x.example", path, errors), 0);
    // rfind() with position 0 is a prefix test; the reason that follows the colon is left open.
    EXPECT_EQ(errors.str().rfind("Could not write list file '" + path + "': ", 0), 0u)
        << errors.str();
    EXPECT_EQ(dir.read("list.txt/inside"), "kept");
    // The one entry is the directory itself, so the failed write left no temporary file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // No directory at all: reported too.
    EXPECT_EQ(writeListFile("a@x.example", (dir.path() / "none" / "list.txt").string(), errors), 0);
}

TEST(ListFileTest, ASecondLockWaitsForTheFirst) {
    TempDir dir;
    const std::string path = dir.write("list.txt", "");
    std::ostringstream errors;
    ListFileLock first;
    ASSERT_EQ(first.acquire(path, 0, errors), 1);
    // Both locks live in one process, so the lock has to keep two objects apart and not just two
    // processes. A POSIX record lock taken with fcntl() would let the second one through.
    ListFileLock second;
    EXPECT_EQ(second.acquire(path, 0, errors), 0);
    // The whole text is compared, which also shows that the first, successful acquire() reported
    // nothing.
    EXPECT_EQ(errors.str(), "Could not lock list file '" + path + "': another run holds it\n");
    first.release();
    EXPECT_EQ(second.acquire(path, 0, errors), 1);
}

}  // namespace
}  // namespace vandra
