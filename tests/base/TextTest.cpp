/*
 * Checks the string helpers of Text against fixed inputs and against rules written out again in
 * the test. The comparison and search cases show which bytes fold case, the byte-class test covers
 * all 256 char values, and the rest exercise cleaning of text for display, rejection of line
 * breaks, bounded line reading and HTML escaping. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/Text.h"

namespace vandra {
namespace {

TEST(Text, PrefixAndCaseTests) {
    const struct {
        std::string_view text, prefix;
        bool exact, noCase;
    } cases[] = {
        {"EHLO x", "EHLO", true, true},
        {"ehlo x", "EHLO", false, true},
        {"EH", "EHLO", false, false},
        {"", "", true, true},
        {"anything", "", true, true},
        {"\xC4rger", "\xE4", false, false},  // no Latin-1 folding
        {"[ALERT] x", "[alert]", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::startsWith(c.text, c.prefix), c.exact) << c.text;
        EXPECT_EQ(Text::startsWithNoCase(c.text, c.prefix), c.noCase) << c.text;
    }
    EXPECT_TRUE(Text::equalsNoCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(Text::equalsNoCase("Content-Type", "Content-Typ"));
    constexpr std::size_t none = std::string_view::npos;
    EXPECT_EQ(Text::findNoCase("multipart/mixed; BOUNDARY=x", "boundary="), 17u);
    // The start index 3 lies just past the first letter of "FLAGS" at index 2, so that match no
    // longer counts and the one at index 10 is found.
    EXPECT_EQ(Text::findNoCase("a FLAGS b flags", "flags", 3), 10u);
    EXPECT_EQ(Text::findNoCase("short", "longer word"), none);
    EXPECT_EQ(Text::findNoCase("abc", "c", 3), none);
}

TEST(Text, ByteClassesOverAllValues) {
    // The counter is an int because a char cannot hold 256 and the loop would never end.
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const bool space =
            c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        EXPECT_EQ(Text::isSpace(c), space) << value;
        EXPECT_EQ(Text::isBlank(c), c == ' ' || c == '\t') << value;
        EXPECT_EQ(Text::isDigit(c), c >= '0' && c <= '9') << value;
        // Minus one is the expected answer for a byte that is no hex digit; at most one of the
        // three ranges replaces it, so 'b' gives 1 + 10 = 11.
        int hex = -1;
        if (c >= '0' && c <= '9') hex = value - '0';
        if (c >= 'a' && c <= 'f') hex = value - 'a' + 10;
        if (c >= 'A' && c <= 'F') hex = value - 'A' + 10;
        EXPECT_EQ(Text::hexValue(c), hex) << value;
    }
}

TEST(Text, PrintableFormAndTheLineGuard) {
    EXPECT_EQ(Text::printable("250 ok\r\n"), "250 ok");
    // The tab and the bytes above 127 stay, while escape, bell and delete each turn into one
    // question mark.
    EXPECT_EQ(Text::printable("a\tb\x1b]0;title\x07\x7f\xc3\xa4"), "a\tb?]0;title??\xc3\xa4");
    EXPECT_EQ(Text::printable("one\rtwo\n\n"), "one?two");
    EXPECT_TRUE(Text::isLineSafe("alice@example.test"));
    EXPECT_TRUE(Text::isLineSafe(""));
    for (const std::string& bad :
         {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("\n")}) {
        EXPECT_FALSE(Text::isLineSafe(bad));
    }
}

TEST(Text, ReadCutLineKeepsLinesBoundedAndStopsAtNul) {
    // The explicit length of 39 is needed because the text holds a NUL, at which construction from
    // a plain C string would stop.
    std::istringstream in(std::string("first\r\nsecond is long\nthird\0hidden\nlast", 39));
    std::string line;
    ASSERT_TRUE(Text::readCutLine(in, line, 10));
    EXPECT_EQ(line, "first\r");
    ASSERT_TRUE(Text::readCutLine(in, line, 10));
    // The limit keeps ten characters, and the leftover "long" is dropped: the next read starts at
    // "third".
    EXPECT_EQ(line, "second is ");
    ASSERT_TRUE(Text::readCutLine(in, line, 10));
    EXPECT_EQ(line, "third");
    ASSERT_TRUE(Text::readCutLine(in, line, 10));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(Text::readCutLine(in, line, 10));
}

TEST(Text, HtmlEscapesQuotesOnlyWhereAsked) {
    const std::string text = "a&b <i> \"q\" it's";
    const struct {
        Text::HtmlQuotes quotes;
        std::string html;
    } cases[] = {
        {Text::kHtmlPlain, "a&amp;b &lt;i&gt; \"q\" it's"},
        {Text::kHtmlQuote, "a&amp;b &lt;i&gt; &quot;q&quot; it's"},
        {Text::kHtmlQuotes, "a&amp;b &lt;i&gt; &quot;q&quot; it&#39;s"},
    };
    for (const auto& c : cases) {
        // The "<" already in the output must survive unescaped, which shows that appendHtml adds
        // to the string and escapes only the new text.
        std::string out = "<";
        Text::appendHtml(out, text, c.quotes);
        EXPECT_EQ(out, "<" + c.html);
    }
}

}  // namespace
}  // namespace vandra
