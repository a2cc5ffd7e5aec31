// The bash completion that the build generates from the option table, run in
// a real bash: it offers exactly the command line's options and completes
// the word bash sees, also after a colon that bash splits words at.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "VandraRun.h"
#include "settings/OptionTable.h"

namespace vandra::test {
namespace {

std::string completionFile() {
    return (std::filesystem::path(vandraBinary()).parent_path() / "vandra.bash-completion")
        .string();
}

// COMPREPLY, one answer a line, for the words (and the line, when not empty).
std::string complete(const std::string& words, int cword, const std::string& line) {
    VandraRun run;
    std::string script = "source '" + completionFile() + "'\nCOMP_WORDS=(" + words +
                         ")\nCOMP_CWORD=" + std::to_string(cword) + "\n";
    if (!line.empty()) script += "COMP_LINE='" + line + "'\nCOMP_POINT=${#COMP_LINE}\n";
    script += "_vandra\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const RunResult r = run.runProgram({"/bin/bash", "--norc", "--noprofile", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(BashCompletionTest, OffersEveryCommandLineOptionOfTheTable) {
    ASSERT_TRUE(std::filesystem::exists(completionFile())) << completionFile();
    std::set<std::string> table{"--help", "--version"};
    for (const OptionRow& row : OptionTable::rows()) {
        if (row.from(kCommandLine)) table.insert(std::string(row.name));
    }
    std::set<std::string> offered;
    std::istringstream answers(complete("vandra -", 1, ""));
    for (std::string answer; std::getline(answers, answer);) offered.insert(answer);
    EXPECT_EQ(offered, table);
    EXPECT_EQ(offered.count("-title"), 0u);  // the web mail's own
}

TEST(BashCompletionTest, CompletesTheWordBashReplaces) {
    struct Case {
        std::string words;
        int cword;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"vandra -ht", 1, "", "-html\n"},
        {"vandra --he", 1, "", "--help\n"},
        {"vandra -to:a@x -imap -mb", 3, "", "-mbox:\n"},
        {"vandra x", 1, "", "\n"},  // no option: nothing to offer
        // bash split "-encode:b" at its colon and replaces only "b".
        {"vandra -encode : b", 3, "vandra -encode:b", "base64\n"},
        {"vandra -decode : ", 2, "vandra -decode:", "base64\nqp\nuue\n"},
        // The value of a valued option is left to bash's file name completion.
        {"vandra -a : rep", 3, "vandra -a:rep", "\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(complete(c.words, c.cword, c.line), c.expected) << c.words;
    }
}

}  // namespace
}  // namespace vandra::test
