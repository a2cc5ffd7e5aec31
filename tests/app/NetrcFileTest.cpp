// Passwords from a netrc file: which entry answers, and which files are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/NetrcFile.h"
#include "settings/Settings.h"

namespace vandra {
namespace {

// Hosts compare without regard to case, while logins must match exactly. The default entry answers
// only when its own login matches too: on a host without a usable entry, 'anyone' finds nothing,
// but 'alice' gets the fallback.
TEST(NetrcFileTest, PicksTheEntryOfHostAndLogin) {
    // A macdef body runs to the first empty line, so carol's entry is swallowed and dave's is the
    // next one read. Line ends do not otherwise close an entry: the one for news.example.org
    // spreads over three lines.
    const std::string text =
        "# mail servers\n"
        "machine mail.example.org login bob password first\n"
        "machine MAIL.example.org login alice password second\n"
        "machine news.example.org\n"
        "    login alice\n"
        "    account x password \"two words\"\n"
        "macdef init\n"
        "machine mail.example.org login carol password inside-a-macro\n"
        "\n"
        "machine mail.example.org login dave password fourth # trailing note\n"
        "machine quoted.example.org login \"e ve\" password a\\\"b\\\\c\n"
        "machine nopass.example.org login frank\n"
        "machine nologin.example.org password orphan\n"
        "default login alice password fallback\n";
    const struct {
        const char* host;
        const char* login;
        const char* password;  // null: none found
    } cases[] = {
        {"mail.example.org", "bob", "first"},
        {"mail.example.org", "alice", "second"},  // host without case
        {"news.example.org", "alice", "two words"},
        {"mail.example.org", "carol", nullptr},  // a macro body is no entry
        {"mail.example.org", "dave", "fourth"},
        {"quoted.example.org", "e ve", "a\"b\\c"},
        {"mail.example.org", "Bob", nullptr},  // login exactly
        {"nopass.example.org", "frank", nullptr},
        {"nologin.example.org", "anyone", nullptr},
        {"other.example.org", "alice", "fallback"},
        {"mail.example.org.evil", "bob", nullptr},
        {"", "alice", "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.login);
        // A miss must leave the caller's string alone. The marker text shows that; an empty string
        // could not tell untouched from cleared.
        std::string password = "unchanged";
        const bool found = NetrcFile::passwordIn(text, c.host, c.login, password);
        EXPECT_EQ(found, c.password != nullptr);
        EXPECT_EQ(password, c.password ? c.password : "unchanged");
    }
}

// A matching default must not end the search, as a machine entry further down still takes
// precedence. The last line has no line feed, so the end of the text has to close an entry as
// well.
TEST(NetrcFileTest, MachineEntryWinsOverAnEarlierDefault) {
    std::string password;
    ASSERT_TRUE(
        NetrcFile::passwordIn("default login bob password any\n"
                              "machine h login bob password own",
                              "h", "bob", password));
    EXPECT_EQ(password, "own");
}

// A miss passes for each of these texts, a hit only with the password 'open'. The macdef text has
// no empty line, so its machine line still belongs to the macro. The last text is built with its
// length, 19, because a plain literal would end at the embedded null character.
TEST(NetrcFileTest, UnfinishedAndHostileTextsFindNothing) {
    for (const std::string& text : std::vector<std::string>{
             "", "machine", "machine h login", "machine h login bob password",
             "machine h login bob password \"open", "macdef x\nmachine h login bob password p",
             std::string(100000, '\\'), std::string("machine h\0login bob", 19)}) {
        std::string password;
        if (NetrcFile::passwordIn(text, "h", "bob", password)) {
            // Only the unterminated quote still names a whole entry.
            EXPECT_EQ(password, "open") << text.substr(0, 40);
        }
    }
}

class NetrcFileOnDisk : public ::testing::Test {
protected:
    // chmod follows the write because the umask can take bits from the mode of a newly created
    // file. EXPECT is used since ASSERT cannot stand in a function that returns a value.
    std::string write(const std::string& text, mode_t mode) {
        const std::string path = dir_.write(".netrc", text);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    test::TempDir dir_;
    std::ostringstream warnings_;
};

// findPassword returns 1 when it found a password and -1 when it refused the file. Modes 0600 and
// 0400 both pass, so the owner's write bit does not matter.
TEST_F(NetrcFileOnDisk, PrivateFileIsReadAndOthersRefused) {
    const std::string text = "machine h login bob password pw\n";
    std::string password;
    EXPECT_EQ(NetrcFile(write(text, 0600)).findPassword("h", "bob", password, warnings_), 1);
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(NetrcFile(write(text, 0400)).findPassword("h", "bob", password, warnings_), 1);
    EXPECT_EQ(warnings_.str(), "");

    // After 0644, each mode grants one single bit to group or others, read or write, so a check
    // that forgets one of the four fails here.
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
        SCOPED_TRACE(mode);
        password.clear();
        // Emptied on each pass, because the comparison below expects exactly one warning.
        warnings_.str("");
        const std::string path = write(text, mode);
        EXPECT_EQ(NetrcFile(path).findPassword("h", "bob", password, warnings_), -1);
        EXPECT_EQ(password, "");
        EXPECT_EQ(warnings_.str(), "WARNING: '" + path +
                                       "' not used: others can read or change it (chmod 600 it)\n");
    }
}

// A missing file gives 0 without a warning, as having no netrc file is normal; a path that exists
// but cannot be used gives -1.
TEST_F(NetrcFileOnDisk, MissingFileIsNoErrorButADirectoryOrAHugeFileIs) {
    std::string password;
    EXPECT_EQ(NetrcFile(dir_.file("none")).findPassword("h", "bob", password, warnings_), 0);
    EXPECT_EQ(warnings_.str(), "");
    EXPECT_EQ(NetrcFile(dir_.path().string()).findPassword("h", "bob", password, warnings_), -1);
    EXPECT_NE(warnings_.str().find("not a regular file"), std::string::npos);
    // The entry is valid but starts beyond the limit, and the mode is private, so only the size
    // can cause the refusal. Reading just the first part would find nothing and return 0 instead
    // of -1.
    write(std::string(NetrcFile::kSizeLimit + 1, ' ') + "machine h login bob password p", 0600);
    EXPECT_EQ(NetrcFile(dir_.file(".netrc")).findPassword("h", "bob", password, warnings_), -1);
    EXPECT_EQ(password, "");
}

TEST_F(NetrcFileOnDisk, SuppliesThePasswordOnlyWhenItIsMissing) {
    write("machine pop.example.org login bob password from-netrc\n", 0600);
    const char* saved = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string home = saved ? saved : "";
    setenv("HOME", dir_.path().c_str(), 1);
    const struct {
        const char* user;
        const char* password;
        int cgi;
        const char* expected;
    } cases[] = {
        {"bob", "", 0, "from-netrc"},
        {"bob", "given", 0, "given"},
        {"", "", 0, ""},
        {"bob", "", 1, ""},  // never for the web mail
    };
    // The checks are EXPECT, not ASSERT, so that a failure still reaches the code that restores
    // HOME.
    for (const auto& c : cases) {
        Settings settings;
        settings.user = c.user;
        settings.password = c.password;
        settings.cgi = c.cgi;
        NetrcFile::supplyPassword(settings, "pop.example.org", warnings_);
        EXPECT_EQ(settings.password, c.expected) << c.user << "/" << c.password << "/" << c.cgi;
    }
    if (saved)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(warnings_.str(), "");
}

}  // namespace
}  // namespace vandra
