#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/HeaderFolder.h"
#include "support/HeaderText.h"

namespace vandra {
namespace {

using test::unfold;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

TEST(HeaderFolder, FoldsAtBlanksAndUnfoldsToTheSameLine) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += " word" + std::to_string(i);
    const std::vector<std::string> cases = {
        "Subject:" + words + "\r\n",
        "Subject:" + words,  // no line end: none is added
        "Subject:   lead" + words + "   trail  \r\n",  // runs of blanks
        "\tcontinued" + words + "\r\n",              // a continuation line alone
        "Content-Type: text/plain; name=\"a.txt\"; filename*0*=utf-8''" +
            std::string(50, 'x') + "; filename*1*=" + std::string(50, 'y') + "\r\n",
    };
    for (const std::string& line : cases) {
        SCOPED_TRACE(line.substr(0, 40));
        const std::string folded = HeaderFolder::fold(line);
        EXPECT_EQ(unfold(folded), line);
        const std::vector<std::string> lines = linesOf(folded);
        EXPECT_GT(lines.size(), 1u);
        for (const std::string& part : lines) {
            EXPECT_LE(part.size(), HeaderFolder::kFoldColumn) << part;
            // Each folded line keeps some text: never only blanks.
            EXPECT_NE(part.find_first_not_of(" \t"), std::string::npos);
        }
        EXPECT_EQ(folded.size() >= 2 && folded.compare(folded.size() - 2, 2, "\r\n") == 0,
                  line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0);
    }
}

TEST(HeaderFolder, LeavesWhatCannotOrNeedNotBeFolded) {
    const std::string longWord(200, 'z');
    const std::vector<std::string> unchanged = {
        "Subject: short\r\n",
        std::string("Subject: ") + std::string(69, 's') + "\r\n",  // 78 exactly
        "Subject: " + longWord + "\r\n",                            // only the blank after the colon
        "\r\n--" + longWord + " x\r\n",                               // not one line
        "To: a,\r\n\t" + longWord + " b\r\n",
    };
    for (const std::string& line : unchanged) EXPECT_EQ(HeaderFolder::fold(line), line);

    // A word too long for any line still gets its own line, the break
    // going at the first blank after it.
    const std::string folded = HeaderFolder::fold("Subject: a " + longWord + " b\r\n");
    EXPECT_EQ(folded, "Subject: a\r\n " + longWord + "\r\n b\r\n");
}

}  // namespace
}  // namespace vandra
