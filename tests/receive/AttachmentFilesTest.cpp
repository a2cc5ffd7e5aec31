#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "receive/AttachmentFiles.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::TempDir;

int save(const TempDir& dir, SharedString& name, const std::string& data, bool unique,
         std::string* errors = nullptr) {
    std::ostringstream err;
    const int result = saveAttachment(dir.path().string(), name, data.data(),
                                      static_cast<int>(data.size()), false, unique, err);
    if (errors != nullptr) *errors = err.str();
    return result;
}

TEST(AttachmentFilesTest, UniqueNamesCountFromTheFirstNameAndPlainSavesOverwrite) {
    TempDir dir;
    std::vector<std::string> used;
    for (const char* content : {"one", "two", "three"}) {
        SharedString name = "a.txt";
        ASSERT_EQ(save(dir, name, content, true), 1);
        used.push_back(name.str());
    }
    EXPECT_EQ(used, (std::vector<std::string>{"a.txt", "Copy1_a.txt", "Copy2_a.txt"}));
    EXPECT_EQ(dir.read("a.txt"), "one");
    EXPECT_EQ(dir.read("Copy2_a.txt"), "three");

    SharedString again = "a.txt";
    ASSERT_EQ(save(dir, again, "four", false), 1);
    EXPECT_EQ(again, "a.txt");
    EXPECT_EQ(dir.read("a.txt"), "four");
}

TEST(AttachmentFilesTest, NamesFromMailStayInsideTheDirectory) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"..\\x.exe", "x.exe"},
        {"../../etc/passwd", "passwd"},
        {"C:evil.bat", "evil.bat"},
        {"dir/sub\\", "attachment"},
        {"..", "attachment"},
        {"", "attachment"},
        {std::string("ok.txt\0/../../x", 15), "ok.txt"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        TempDir dir;
        SharedString name(given);
        ASSERT_EQ(save(dir, name, "data", true), 1);
        EXPECT_EQ(name, expected.c_str());
        EXPECT_EQ(dir.read(expected), "data");
        // Nothing else was written, inside or above the directory.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // A name that is only a copy of a climbing name does not climb either.
    TempDir dir;
    SharedString first = "..\\x.exe";
    SharedString second = "..\\x.exe";
    ASSERT_EQ(save(dir, first, "1", true), 1);
    ASSERT_EQ(save(dir, second, "2", true), 1);
    EXPECT_EQ(second, "Copy1_x.exe");
}

TEST(AttachmentFilesTest, WritesEveryByteAndEmptyPartsAndIntoTheCurrentDirectory) {
    TempDir dir;
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    SharedString name = "bytes.bin";
    ASSERT_EQ(save(dir, name, all, false), 1);
    EXPECT_EQ(dir.read("bytes.bin"), all);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("bytes.bin").c_str(), &info), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~static_cast<unsigned>(mask));

    // A part of length 0 still truncates the file.
    ASSERT_EQ(save(dir, name, "", false), 1);
    EXPECT_EQ(dir.read("bytes.bin"), "");

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ostringstream err;
    SharedString here = "here.txt";
    const int result = saveAttachment("", here, "hi", 2, true, false, err);
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dir.read("here.txt"), "hi");
}

TEST(AttachmentFilesTest, UncreatableFileIsReportedAndNothingWritten) {
    TempDir dir;
    dir.write("plain", "x");
    std::ostringstream err;
    SharedString name = "a.bin";
    const std::string blocked = dir.file("plain") + "/sub";
    EXPECT_EQ(saveAttachment(blocked, name, "data", 4, false, false, err), 0);
    EXPECT_EQ(err.str(),
              "Could not create attachment file: '" + blocked + "/a.bin': Not a directory\n");
}

TEST(AttachmentFilesTest, TextModeRule) {
    EXPECT_TRUE(isTextPart("text/plain; charset=utf-8", false));
    EXPECT_TRUE(isTextPart("TEXT/HTML", false));
    EXPECT_TRUE(isTextPart("Message/RFC822", false));
    EXPECT_FALSE(isTextPart("message/rfc822; x=1", false));
    EXPECT_FALSE(isTextPart("application/pdf", false));
    EXPECT_FALSE(isTextPart("tex", false));
    EXPECT_TRUE(isTextPart("application/pdf", true));
}

TEST(AttachmentFilesTest, WebDirectoryIsPrivateAndPerUser) {
    TempDir dir;
    const SharedString own = webAttachmentDirectory(dir.path().string(), "alice");
    EXPECT_EQ(own.str(), dir.file("vandra.tmp") + "/~alice");
    struct stat info;
    ASSERT_EQ(::stat(own.text(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Made again, it is the same folder.
    EXPECT_EQ(webAttachmentDirectory(dir.path().string(), "alice"), own);

    const SharedString climbing = webAttachmentDirectory(dir.path().string(), "../../x");
    EXPECT_EQ(climbing.str(), dir.file("vandra.tmp") + "/~.._.._x");
    EXPECT_TRUE(std::filesystem::is_directory(climbing.text()));
}

}  // namespace
}  // namespace vandra
