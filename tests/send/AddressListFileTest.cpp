/*
 * Checks how readListFile joins the lines of an address file into one comma-separated list, each
 * test using files in its own temporary directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "send/AddressListFile.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

// Blanks before the line end are trimmed, a bare CRLF counts as empty, and the last line is taken
// although no line end follows it.
TEST(AddressListFile, SkipsCommentsAndEmptyLines) {
    test::TempDir dir;
    const std::string path = dir.write("list.txt",
                                       "# subscribers\n"
                                       "\n"
                                       "a@example.com  \r\n"
                                       "\r\n"
                                       "\\ not an address\n"
                                       "b@example.org");
    EXPECT_EQ(readListFile(SharedString(path), false).str(), "a@example.com,b@example.org");
}

// With true as second argument a "#" line is an entry, and the "#" stays part of it.
TEST(AddressListFile, HashMakesCommentLinesAddresses) {
    test::TempDir dir;
    const std::string path = dir.write("list.txt", "a@example.com\n#b@example.org\n");
    EXPECT_EQ(readListFile(SharedString(path), true).str(), "a@example.com,#b@example.org");
}

TEST(AddressListFile, LineOfBlanksAddsAnEmptyEntryAfterAnAddress) {
    test::TempDir dir;
    EXPECT_EQ(readListFile(SharedString(dir.write("l1", "   \na@x.org\n")), false).str(),
              "a@x.org");
    // Blanks are not an empty line: they trim to an empty entry, hence the two commas. At the
    // start of the list, as above, they leave no trace.
    EXPECT_EQ(readListFile(SharedString(dir.write("l2", "a@x.org\n   \nb@x.org\n")), false).str(),
              "a@x.org,,b@x.org");
}

TEST(AddressListFile, MissingOrUnnamedFileGivesEmptyList) {
    test::TempDir dir;
    EXPECT_TRUE(readListFile(SharedString(), false).empty());
    EXPECT_TRUE(readListFile(SharedString(dir.file("absent.txt")), false).empty());
}

// What exceeds kListLineLimit is dropped, and the next line is read as usual.
TEST(AddressListFile, LongLineIsCutNotSplit) {
    test::TempDir dir;
    const std::string longLine(3000, 'x');
    const std::string path = dir.write("list.txt", longLine + "\nb@x.org\n");
    const SharedString list = readListFile(SharedString(path), false);
    EXPECT_EQ(list.str(), std::string(kListLineLimit, 'x') + ",b@x.org");
}

}  // namespace
}  // namespace vandra
