#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "webmail/SiteKey.h"

namespace vandra::test {
namespace {

TEST(SiteKeyTest, MadeAtFirstUsePrivateAndKept) {
    TempDir dir;
    const std::string folder = dir.file("web");
    std::string why;
    const auto first = SiteKey::load(folder, why);
    ASSERT_TRUE(first) << why;
    struct stat info {};
    ASSERT_EQ(::stat((folder + "/vandra.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto again = SiteKey::load(folder, why);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->cookieKey(), first->cookieKey());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    // A key that others may read, or of another size, is not used.
    ::chmod((folder + "/vandra.key").c_str(), 0640);
    EXPECT_FALSE(SiteKey::load(folder, why));
    EXPECT_NE(why.find("only its owner can read"), std::string::npos);
    ::chmod((folder + "/vandra.key").c_str(), 0600);
    std::ofstream(folder + "/vandra.key", std::ios::app) << "x";
    EXPECT_FALSE(SiteKey::load(folder, why));
}

}  // namespace
}  // namespace vandra::test
