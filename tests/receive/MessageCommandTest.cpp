/*
 * Runs shell commands on a message, which they get either on standard input or as the name of a
 * temporary file, and checks their exit codes, the bytes received and that no file is left in
 * TMPDIR.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "receive/MessageCommand.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::TempDir;

std::size_t filesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

TEST(MessageCommandTest, CommandReadsTheMessageOnItsInputAndTheFileGoesAway) {
    TempDir out;
    TempDir temp;
    // An unusual temporary directory must not change what the shell runs.
    const auto odd = temp.path() / "with space ' quote";
    std::filesystem::create_directory(odd);
    const char* old = getenv("TMPDIR");
    // Copied, because setenv() may invalidate the pointer from getenv().
    const std::string saved = old ? old : "";
    setenv("TMPDIR", odd.c_str(), 1);

    // The explicit length carries the text past its embedded zero byte; 25 also takes in the
    // literal's closing zero.
    const std::string message("From: a\n\nbinary \0 and \xff\n", 25);
    const int fed = pipeMessageToCommand("cat >" + out.file("got"), message, true);
    const int named = pipeMessageToCommand("test -f", "as argument", false);
    const int failed = pipeMessageToCommand("exit 7", "x", true);

    if (old) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        // An unset variable differs from an empty one.
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(fed, 0);
    EXPECT_EQ(out.read("got"), message);
    EXPECT_EQ(named, 0);  // without feed the file name is the argument
    EXPECT_EQ(failed, 7);
    EXPECT_EQ(filesIn(odd), 0u);
}

}  // namespace
}  // namespace vandra
