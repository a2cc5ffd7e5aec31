// Lines of a text read through the window: line ends, kept lengths and the
// border between windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/TextSource.h"
#include "send/SourceLineReader.h"

namespace vandra {
namespace {

// Collects lines until readLine returns false. The line is cleared after each read because
// readLine appends to what it finds there. The closing checks want the offset at the end of the
// text, so dropped bytes and line ends count as read too.
std::vector<std::string> linesOf(const std::string& text, std::size_t keep) {
    const TextSource source(text);
    SourceLineReader reader(source);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line, keep)) {
        lines.push_back(line);
        line.clear();
    }
    EXPECT_EQ(reader.offset(), text.size());
    EXPECT_FALSE(reader.failed());
    return lines;
}

TEST(SourceLineReaderTest, LinesLoseTheirEndAndKeepTheirStart) {
    const std::size_t piece = MessageSource::kPieceSize;
    // The a's fill all but one byte of the first window, so CR is its last byte and LF the first
    // byte of the next.
    const std::string across = std::string(piece - 1, 'a') + "\r\nb";
    const struct {
        const char* name;
        std::string text;
        std::size_t keep;
        std::vector<std::string> lines;
    } cases[] = {
        {"LF, CR LF and a last line without end", "a\nb\r\n\nc", SIZE_MAX, {"a", "b", "", "c"}},
        {"one CR only goes", "a\r\r\n", SIZE_MAX, {"a\r"}},
        {"a line that just fits loses its CR", "abcd\r\nx", 4, {"abcd", "x"}},
        {"a longer line is cut, its CR with it", "abcde\r\nx", 4, {"abcd", "x"}},
        {"CR LF split by the window border", across, SIZE_MAX, {std::string(piece - 1, 'a'), "b"}},
        {"a cut line that spans windows",
         std::string(3 * piece, 'z') + "\nend",
         10,
         {std::string(10, 'z'), "end"}},
        {"nothing at all", "", SIZE_MAX, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(linesOf(c.text, c.keep), c.lines) << c.name;
}

// The same string goes into each call, so keep limits the sum and not the single line: "To: a"
// makes 5, "b" makes 6, and of "cdef" only "c" fits below 7.
TEST(SourceLineReaderTest, KeepCountsTheWholeFoldedLine) {
    const std::string text = "To: a\n\tb\n\tcdef\nnext\n";
    const TextSource source(text);
    SourceLineReader reader(source);
    std::string line;
    ASSERT_TRUE(reader.readLine(line, 7));
    while (reader.peek() == '\t') {
        reader.skip();
        reader.readLine(line, 7);
    }
    EXPECT_EQ(line, "To: abc");
    line.clear();
    ASSERT_TRUE(reader.readLine(line, 7));
    EXPECT_EQ(line, "next");
    // At the end of the text peek gives -1, a value no byte has.
    EXPECT_EQ(reader.peek(), -1);
}

}  // namespace
}  // namespace vandra
