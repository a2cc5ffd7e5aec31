// The run's cleanup list: what a signal removes and cuts back, what its
// owners have freed, and a full list that leaves files to their owners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/CleanupList.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

TEST(CleanupListTest, RemovesRecordedFilesAndCutsBackRecordedAppends) {
    test::TempDir dir;
    const std::string kept = dir.write("kept", "mine");
    const std::string pending = dir.write(".vandra-pending", "part");
    const std::string appended = dir.write("mbox", "earlier\nhalf a message");
    const int handle = ::open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(handle, 0);

    const int freed = CleanupList::add(kept);
    ASSERT_GE(freed, 0);
    CleanupList::remove(freed);  // the file took its final name
    CleanupList::Entry file(pending);
    CleanupList::Entry append(handle, 8);
    CleanupList::removeAll();

    EXPECT_EQ(dir.read("kept"), "mine");
    EXPECT_FALSE(std::filesystem::exists(pending));
    EXPECT_EQ(dir.read("mbox"), "earlier\n");
    append.release();
    ::close(handle);
}

TEST(CleanupListTest, WhatDoesNotFitIsLeftToItsOwner) {
    EXPECT_EQ(CleanupList::add(""), -1);
    EXPECT_EQ(CleanupList::add(std::string(CleanupList::kPathLimit + 1, 'a')), -1);
    EXPECT_EQ(CleanupList::add(std::string("a\0b", 3)), -1);
    EXPECT_EQ(CleanupList::addTruncation(-1, 0), -1);

    std::vector<int> taken;
    for (int i = 0; i < CleanupList::kSlots; ++i) taken.push_back(CleanupList::add("x"));
    for (const int slot : taken) EXPECT_GE(slot, 0);
    EXPECT_EQ(CleanupList::add("one too many"), -1);
    EXPECT_EQ(CleanupList::addTruncation(0, 0), -1);
    // A freed slot serves the next file.
    CleanupList::remove(taken.back());
    const int again = CleanupList::add("y");
    EXPECT_EQ(again, taken.back());
    taken.back() = again;
    for (const int slot : taken) CleanupList::remove(slot);
}

}  // namespace
}  // namespace vandra
