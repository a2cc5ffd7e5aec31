#include <gtest/gtest.h>

#include <string>

#include "base/Unquote.h"

namespace vandra {
namespace {

struct Case {
    std::string value;
    char quote;
    bool escapes;
    std::string expected;
};

TEST(UnquoteTest, Cases) {
    const Case cases[] = {
        // Pairs of the quote character
        {R"("abc")", '"', false, "abc"},
        {R"("abc)", '"', false, R"("abc)"},
        {R"(abc")", '"', false, R"(abc")"},
        {R"("")", '"', false, ""},
        {R"("abc"   )", '"', false, "abc"},  // blanks after the pair go first
        {R"("abc   ")", '"', false, "abc"},  // and those just inside its end
        {R"("  abc")", '"', false, "  abc"},
        {R"(a"b)", '"', false, R"(a"b)"},
        {R"("a" "b")", '"', false, R"(a" "b)"},  // only the outer pair is dropped
        {R"(")", '"', false, ""},                // a lone quote is its own pair
        {"abc   ", '"', false, "abc"},
        {"abc\t", '"', false, "abc\t"},  // only blanks are trimmed
        {"", '"', false, ""},
        {"   ", '"', false, ""},
        // Another quote character
        {"'Jo Doe'", '\'', false, "Jo Doe"},
        {R"("Jo Doe")", '\'', false, R"("Jo Doe")"},
        // Escapes
        {R"(a\nb)", '"', true, "a\nb"},
        {R"(\r\n\t)", '"', true, "\r\n\t"},
        {R"(a\\b)", '"', true, R"(a\b)"},
        {R"(\q)", '"', true, "q"},
        {R"("a\"b")", '"', true, R"(a"b)"},
        {R"("a\")", '"', true, R"(a")"},  // an escaped quote does not close the value
        {R"(ab\)", '"', true, R"(ab\)"},  // nothing to escape: the backslash stays
        {R"(\)", '"', true, R"(\)"},
        {R"(a\nb)", '"', false, R"(a\nb)"},
        {R"("a\\" )", '"', true, R"(a\)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unquote(SharedString(c.value), c.quote, c.escapes).str(), c.expected)
            << "value [" << c.value << "] escapes " << c.escapes;
    }
}

TEST(UnquoteTest, LeavesTheInputAloneAndKeepsNulBytes) {
    const SharedString input(std::string("\"a\0b\"  ", 7));
    const SharedString result = unquote(input, '"', false);
    EXPECT_EQ(input.length(), 7);
    EXPECT_EQ(result.str(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace vandra
