/*
 * Runs ForwardedFiles against a real directory tree: attach turns vandra_forward fields into
 * attachments or refuses the whole send, and formRows renders the checkboxes that post those
 * fields. The tree is built anew for each test, with user/ as the directory handed to attach and
 * the files that must stay out of reach beside it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "receive/FakeMailbox.h"
#include "webmail/ForwardedFiles.h"

namespace vandra::test {
namespace {

std::vector<std::string> attachedPaths(const MessageSender& sender) {
    std::vector<std::string> paths;
    for (const SharedString& path : sender.attachments) paths.push_back(path.str());
    return paths;
}

class ForwardedFilesTest : public ::testing::Test {
protected:
    ForwardedFilesTest() {
        work.write("user/menu.pdf", "PDF");
        // The literal is split because the e after \x9F is a hex digit and would be read as part
        // of the escape.
        work.write(
            "user/Gr\xC3\xBC\xC3\x9F"
            "e & co.txt",
            "text");
        work.write("other/secret.txt", "not yours");
        work.write("vandra.txt", "SITE KEY");
        std::filesystem::create_directory(work.file("user/folder"));
        // The link lies inside the permitted directory but leads out of it, so checking the name
        // alone would let it through.
        std::filesystem::create_symlink(work.file("other/secret.txt"), work.file("user/link.txt"));
    }
    SharedString directory() const { return SharedString(work.file("user")); }

    TempDir work;
    FakeSender sender;
    std::string why;
};

TEST_F(ForwardedFilesTest, TheSavedFilesAreAttachedInTheFormsOrder) {
    // The multipart reader puts the last field first.
    const std::vector<std::string> fields = {"vandra_forward=menu.pdf", "vandra_to=a@x.test",
                                             "VANDRA_FORWARD=Gr\xC3\xBC\xC3\x9F"
                                             "e & co.txt",
                                             "vandra_forward=menu.pdf"};
    ASSERT_TRUE(ForwardedFiles::attach(fields, directory(), sender, why)) << why;
    // menu.pdf is posted twice but attached once, after the other file. The field name matches in
    // capitals too.
    EXPECT_EQ(attachedPaths(sender), (std::vector<std::string>{work.file("user/Gr\xC3\xBC\xC3\x9F"
                                                                         "e & co.txt"),
                                                               work.file("user/menu.pdf")}));
    // A form without any vandra_forward field is no error.
    EXPECT_TRUE(ForwardedFiles::attach({"vandra_data=hi"}, directory(), sender, why));
}

TEST_F(ForwardedFilesTest, AnyOtherFileRefusesTheSend) {
    for (const std::string name :
         {"../other/secret.txt", "..", ".", "", "/etc/passwd", "sub/menu.pdf", "..\\vandra.txt",
          "C:menu.pdf", "missing.pdf", "link.txt", "folder", "menu.pdf\n"}) {
        // Each bad name follows a good one, so the empty list below shows that one refusal keeps
        // every file from being attached.
        FakeSender refused;
        EXPECT_FALSE(ForwardedFiles::attach({"vandra_forward=menu.pdf", "vandra_forward=" + name},
                                            directory(), refused, why))
            << name;
        EXPECT_TRUE(attachedPaths(refused).empty()) << name;
        EXPECT_NE(why.find("is not one this web mail saved for you"), std::string::npos) << why;
        // One name ends in a line break, which must not reach the message.
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

TEST_F(ForwardedFilesTest, TheFormOffersEachSavedFileChecked) {
    EXPECT_EQ(ForwardedFiles::formRows({{SharedString("a\"b<c>.pdf"), 3}}),
              "<label><input type=checkbox name=vandra_forward value=\"a&quot;b&lt;c&gt;.pdf\" "
              "checked> a&quot;b&lt;c&gt;.pdf (3 bytes)</label><br>");
    EXPECT_EQ(ForwardedFiles::formRows({}), "");
}

}  // namespace
}  // namespace vandra::test
