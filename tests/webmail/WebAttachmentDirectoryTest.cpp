/*
 * Checks that the web mail's attachment folder is really created below a given base directory,
 * with a subfolder per user that is closed to group and others.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TempDir.h"
#include "webmail/WebAttachmentDirectory.h"

namespace vandra {
namespace {

using test::TempDir;

TEST(WebAttachmentDirectoryTest, IsPrivateAndPerUser) {
    TempDir dir;
    const SharedString own = webAttachmentDirectory(dir.path().string(), "alice");
    EXPECT_EQ(own.str(), dir.file("vandra.tmp") + "/~alice");
    struct stat info;
    ASSERT_EQ(::stat(own.text(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Made again, it is the same folder.
    EXPECT_EQ(webAttachmentDirectory(dir.path().string(), "alice"), own);

    // Slashes become underscores while the dots stay, so the name ends as one path component and
    // cannot climb out of the base directory.
    const SharedString climbing = webAttachmentDirectory(dir.path().string(), "../../x");
    EXPECT_EQ(climbing.str(), dir.file("vandra.tmp") + "/~.._.._x");
    EXPECT_TRUE(std::filesystem::is_directory(climbing.text()));
}

}  // namespace
}  // namespace vandra
