/*
 * Checks how mail attachments reach the disk by saving them into temporary folders and then
 * looking at the files, the modes and the messages. The name handed to saveAttachment is both
 * input and output: it goes in as the mail gave it and comes back as the name really used, so the
 * tests read the file back through it. Most tests go through save(), which turns the Result into 1
 * or 0 and captures the message text. The others call saveAttachment directly, to see the Result
 * itself, to pass another directory or to save from a ContentBuffer.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "read/ContentBuffer.h"
#include "receive/AttachmentFiles.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::TempDir;

// The error text is handed over after a success too, because a save can succeed and still print a
// warning; an empty string means nothing was printed.
int save(const TempDir& dir, SharedString& name, const std::string& data, bool unique,
         std::string* errors = nullptr) {
    std::ostringstream err;
    const Result result = saveAttachment(dir.path().string(), name, data.data(),
                                         static_cast<int>(data.size()), false, unique, err);
    if (errors != nullptr) *errors = err.str();
    return result.succeeded() ? 1 : 0;
}

TEST(AttachmentFilesTest, UniqueNamesCountFromTheFirstNameAndPlainSavesOverwrite) {
    TempDir dir;
    std::vector<std::string> used;
    for (const char* content : {"one", "two", "three"}) {
        // Each round starts again from the plain name, so the count has to come from what is
        // already in the folder. The prefix goes on the first name: the third save gives
        // Copy2_a.txt, not Copy1_Copy1_a.txt.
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
    // Both kinds of slash and a drive prefix are cut away, and a name with nothing usable left
    // becomes "attachment". The explicit length 15 makes the string keep the bytes behind the NUL;
    // built from the literal alone it would end at "ok.txt".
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
        // A fresh folder for each case: three cases end as "attachment", and in a shared folder
        // the unique names would turn the later ones into copies. The count of one entry below
        // depends on it too.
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
    // All 256 byte values, NUL and both line end characters among them, so a stop at NUL or a line
    // end conversion would show in the comparison.
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    SharedString name = "bytes.bin";
    ASSERT_EQ(save(dir, name, all, false), 1);
    EXPECT_EQ(dir.read("bytes.bin"), all);
    struct stat info;
    ASSERT_EQ(::stat(dir.file("bytes.bin").c_str(), &info), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 027 the expected mode is 0644 without those bits, 0640.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~static_cast<unsigned>(mask));

    // A part of length 0 still truncates the file.
    ASSERT_EQ(save(dir, name, "", false), 1);
    EXPECT_EQ(dir.read("bytes.bin"), "");

    // An empty directory argument means the current one. The working directory belongs to the
    // whole process, so it is put back right after the call, before the results are checked.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::ostringstream err;
    SharedString here = "here.txt";
    const Result result = saveAttachment("", here, "hi", 2, true, false, err);
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dir.read("here.txt"), "hi");
}

TEST(AttachmentFilesTest, UncreatableFileIsReportedAndNothingWritten) {
    TempDir dir;
    dir.write("plain", "x");
    std::ostringstream err;
    SharedString name = "a.bin";
    // A path below a plain file fails with ENOTDIR for every user, whereas a folder without write
    // permission would not stop root.
    const std::string blocked = dir.file("plain") + "/sub";
    const Result refused = saveAttachment(blocked, name, "data", 4, false, false, err);
    EXPECT_TRUE(refused.failed());
    EXPECT_EQ(refused.kind(), Result::Kind::local);
    EXPECT_EQ(refused.step(), "creating the attachment file");
    EXPECT_EQ(refused.error(), ENOTDIR);
    EXPECT_EQ(err.str(),
              "Could not create attachment file: '" + blocked + "/a.bin': Not a directory\n");

    // A name from a mail reaches the terminal without its escape sequences.
    std::ostringstream hostile;
    // The name holds a sequence that sets the window title, ended by BEL, and one that switches
    // the colour to red. The checks want both control bytes gone but the readable end of the name
    // still in the message.
    SharedString coloured = "\x1b]2;owned\x07\x1b[31mred.bin";
    EXPECT_TRUE(saveAttachment(blocked, coloured, "data", 4, false, false, hostile).failed());
    EXPECT_EQ(hostile.str().find('\x1b'), std::string::npos) << hostile.str();
    EXPECT_EQ(hostile.str().find('\x07'), std::string::npos) << hostile.str();
    EXPECT_NE(hostile.str().find("red.bin': Not a directory\n"), std::string::npos) << hostile.str();
}

// The names in a folder, without "." and "..".
std::vector<std::string> namesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives entries in no fixed order; sorting makes the list comparable
    // with a literal one.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AttachmentFilesTest, LinksAndFifosInTheFolderAreNeverWrittenThrough) {
    TempDir outside;
    outside.write("bashrc", "keep");
    TempDir dir;
    std::filesystem::create_symlink(outside.file("bashrc"), dir.file("report.txt"));
    // The target does not exist, so a plain creating open would follow the link and make the file
    // in the other folder.
    std::filesystem::create_symlink(outside.file("created"), dir.file("new.txt"));
    // Opening a FIFO for writing blocks until a reader comes, so a save that simply opened it
    // would hang here.
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);

    for (const char* taken : {"report.txt", "pipe.txt"}) {
        SCOPED_TRACE(taken);
        SharedString name = taken;
        std::string errors;
        EXPECT_EQ(save(dir, name, "attack", false, &errors), 0);
        EXPECT_EQ(errors, "Could not create attachment file: '" + dir.file(taken) +
                              "': not a regular file\n");
    }
    // A unique name passes over links, dangling ones too.
    for (const char* taken : {"report.txt", "new.txt"}) {
        SCOPED_TRACE(taken);
        SharedString name = taken;
        // A test with std::filesystem::exists follows links and would call the dangling new.txt
        // free; the expected Copy1_ name shows that the link itself counts as taken.
        ASSERT_EQ(save(dir, name, "fresh", true), 1);
        EXPECT_EQ(name, ("Copy1_" + std::string(taken)).c_str());
        EXPECT_EQ(dir.read(name.str()), "fresh");
    }
    EXPECT_EQ(outside.read("bashrc"), "keep");
    EXPECT_FALSE(std::filesystem::exists(outside.file("created")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("report.txt")));
    // The full listing also proves that neither the refused saves nor the finished ones left a
    // temporary file.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"Copy1_new.txt", "Copy1_report.txt",
                                                      "new.txt", "pipe.txt", "report.txt"}));
}

TEST(AttachmentFilesTest, TheProgramsOwnFilesAreNeverReplaced) {
    for (const char* given : {"vandra.txt", "../VANDRA.TXT", "vandra.tmp"}) {
        SCOPED_TRACE(given);
        TempDir dir;
        dir.write("vandra.txt", "HOST 127.0.0.1\n");
        SharedString name = given;
        std::string errors;
        // The save is not unique, so only the renaming keeps vandra.txt from being overwritten. It
        // counts as a success although a warning is printed.
        ASSERT_EQ(save(dir, name, "DIALER evil\n", false, &errors), 1);
        // The folder part goes but the letter case stays: "../VANDRA.TXT" is compared without
        // regard to case, yet saved as "attachment_VANDRA.TXT".
        const std::string base = std::filesystem::path(given).filename().string();
        EXPECT_EQ(name, ("attachment_" + base).c_str());
        EXPECT_EQ(errors, "WARNING: attachment '" + base + "' saved as 'attachment_" + base +
                              "': that name is the program's own\n");
        EXPECT_EQ(dir.read("vandra.txt"), "HOST 127.0.0.1\n");
        EXPECT_EQ(dir.read(name.str()), "DIALER evil\n");
    }
}

TEST(AttachmentFilesTest, AFailedWriteLeavesNoFileBehind) {
    // A file size limit fails the write half way (its signal ignored, as the
    // program does): neither the name nor a temporary file remains, and an
    // earlier file of that name is untouched.
    TempDir dir;
    dir.write("old.bin", "earlier");
    // The limit is set in a child process because it holds for the whole process and a lowered
    // hard limit cannot be raised again without privileges. The child reports through its exit
    // status: 0 for the expected outcome, 2 if a save succeeded, 3 if the messages differ.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, it lets the write fail with EFBIG, the
        // "File too large" expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 4096 bytes against a limit of 1024: the start of the data fits, so the failure comes
        // after a file has begun to fill.
        const std::string big(4096, 'x');
        std::string all;
        int bad = 0;
        for (const bool unique : {false, true}) {
            SharedString name = unique ? "new.bin" : "old.bin";
            std::string errors;
            if (save(dir, name, big, unique, &errors) != 0) bad = 1;
            all += errors;
        }
        const bool reported = all == "Could not write attachment file: '" + dir.file("old.bin") +
                                         "': File too large\n"
                                         "Could not write attachment file: '" +
                                         dir.file("new.bin") + "': File too large\n";
        // The child leaves with _exit, which runs no destructors, so its copy of dir does not
        // clean up the folder the parent still has to examine.
        if (!reported) std::fputs(all.c_str(), stderr);
        ::_exit(bad != 0 ? 2 : reported ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"old.bin"});
    EXPECT_EQ(dir.read("old.bin"), "earlier");
}

TEST(AttachmentFilesTest, AKeptPartTakesItsNameOrIsCopied) {
    TempDir dir;
    TempDir elsewhere;
    // Three whole blocks and a tail of 7 bytes, so a copy in blocks has to handle a short last
    // one.
    std::string data(3 * ContentBuffer::kWriteBlock + 7, '\0');
    // i * 13 alone repeats every 256 bytes, and swapped blocks could look alike. The second term
    // shifts the pattern: byte 0 is 0, byte 1024 is 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 997);
    // A fixed mask makes the expected mode 0644 whatever the caller's mask is, and the same for
    // all three ways of keeping the part.
    const mode_t mask = ::umask(022);
    // Kept in a file of the target folder, of another folder, and in memory;
    // each saved twice with unique names, over a name that is taken.
    dir.write("big.bin", "taken");
    for (const std::string& spool :
         {dir.path().string(), elsewhere.path().string(), std::string()}) {
        SCOPED_TRACE(spool.empty() ? "in memory" : spool);
        // The buffer lives for one round only, so a file it still owned must be gone by the time
        // the folders are checked after the loop.
        ContentBuffer content;
        if (!spool.empty()) {
            // The folder is chosen before any data is added, so the bytes are appended to a buffer
            // that already keeps them in a file.
            ASSERT_TRUE(content.spill(spool));
        }
        content.append(data);
        SharedString name = "big.bin";
        std::ostringstream err;
        ASSERT_EQ(saveAttachment(dir.path().string(), name, content, false, true, err), 1)
            << err.str();
        EXPECT_EQ(err.str(), "");
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content.
        EXPECT_TRUE(dir.read(name.view()) == data);
        struct stat info {};
        ASSERT_EQ(::stat(dir.file(name.view()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        // Frees the copy's name for the next round and leaves big.bin as the one entry counted at
        // the end.
        std::filesystem::remove(dir.file(name.view()));
    }
    ::umask(mask);
    EXPECT_EQ(dir.read("big.bin"), "taken");
    // No temporary name is left in either folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // A part whose bytes could not all be kept is not saved.
    ContentBuffer failed("held");
    // The folder does not exist, so the spill fails. The buffer has to remember that: the later
    // save is refused although its own target folder is fine.
    failed.spill("/nonexistent-folder");
    SharedString name = "broken.bin";
    std::ostringstream err;
    EXPECT_TRUE(saveAttachment(dir.path().string(), name, failed, false, false, err).failed());
    EXPECT_NE(err.str().find("Could not write attachment file: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("broken.bin")));
}

TEST(AttachmentFilesTest, TextModeRule) {
    // A text/ type may carry parameters and any letter case, while message/rfc822 has to match as
    // a whole, so "; x=1" makes it binary. "tex" is shorter than the prefix, and a true second
    // argument overrides the type.
    EXPECT_TRUE(isTextPart("text/plain; charset=utf-8", false));
    EXPECT_TRUE(isTextPart("TEXT/HTML", false));
    EXPECT_TRUE(isTextPart("Message/RFC822", false));
    EXPECT_FALSE(isTextPart("message/rfc822; x=1", false));
    EXPECT_FALSE(isTextPart("application/pdf", false));
    EXPECT_FALSE(isTextPart("tex", false));
    EXPECT_TRUE(isTextPart("application/pdf", true));
}

}  // namespace
}  // namespace vandra
