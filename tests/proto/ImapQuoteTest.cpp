/*
 * Runs a table of values through ImapQuote::quote(), requires Text::isLineSafe() to accept and
 * refuse the same ones, and then tries stripQuotes() on paired, single and inner quotes.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"
#include "proto/ImapQuote.h"

namespace vandra {
namespace {

TEST(ImapQuoteTest, QuotesEscapeAndRefuseLineBreaks) {
    struct Case {
        std::string value;
        bool accepted;
        const char* quoted;
    };
    const Case cases[] = {
        {"alice", true, "\"alice\""},
        {"a\"b\\c", true, "\"a\\\"b\\\\c\""},
        {"", true, "\"\""},
        {"Sent Items", true, "\"Sent Items\""},
        {"x\r\n2 DELETE INBOX", false, ""},
        {"x\ny", false, ""},
        {std::string("x\0y", 3), false, ""},
    };
    for (const Case& c : cases) {
        // A marker that shows a refused value leaves the output as it was.
        std::string out = "untouched";
        EXPECT_EQ(ImapQuote::quote(c.value, out), c.accepted) << c.value;
        EXPECT_EQ(out, c.accepted ? c.quoted : "untouched") << c.value;
        EXPECT_EQ(Text::isLineSafe(c.value), c.accepted) << c.value;
    }
    EXPECT_EQ(ImapQuote::stripQuotes("\"alice\""), "alice");
    // A leading quote goes even without its partner, while one inside the text stays.
    EXPECT_EQ(ImapQuote::stripQuotes("\"alice"), "alice");
    EXPECT_EQ(ImapQuote::stripQuotes("\""), "");
    EXPECT_EQ(ImapQuote::stripQuotes("a\"b"), "a\"b");
}

}  // namespace
}  // namespace vandra
