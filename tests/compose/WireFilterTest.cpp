/*
 * Passes byte strings through a WireFilter and compares what it appends to the output: line ends
 * become CR LF, and a dot at a line start is doubled unless the filter was built with dots off.
 * filterWhole feeds the input in one call and so gives the reference result. The other tests call
 * filter() repeatedly on one object, whose line state carries over until reset().
 */
#include <gtest/gtest.h>

#include <string>

#include "compose/WireFilter.h"

namespace vandra {
namespace {

std::string filterWhole(const std::string& in, bool dots = true) {
    WireFilter filter(dots);
    std::string out;
    filter.filter(in.data(), in.size(), out);
    return out;
}

TEST(WireFilter, CrLfLineEndsAndDotsAtTheirStarts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {".", ".."},
        {".\r\n", "..\r\n"},
        {"a.b\r\n.c\r\n..d\n", "a.b\r\n..c\r\n...d\r\n"},
        // Bare line feeds and carriage returns both end lines, where a dot
        // would otherwise be taken for the end of the data.
        {"a\nb", "a\r\nb"},
        {"\n\n.", "\r\n\r\n.."},
        {"a\r.b", "a\r\n..b"},
        {"X-A: 1\n.\nX-B: 2\n", "X-A: 1\r\n..\r\nX-B: 2\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {"no dots here", "no dots here"},
    };
    for (const auto& c : cases) EXPECT_EQ(filterWhole(c.in), c.out) << c.in;
    // With dots off, line ends are still converted, but the dot that opens the second line stays
    // single.
    EXPECT_EQ(filterWhole("a\n.b\r", false), "a\r\n.b\r\n");
}

TEST(WireFilter, SameResultHoweverTheInputIsCut) {
    const std::string in = ".one\r\ntwo.\r\n.\r\n..four\nfive\n.\rsix\r";
    const std::string expected = filterWhole(in);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        // second starts at cut, so empty pieces occur too, and some cuts split a CR from its LF.
        for (std::size_t second = cut; second <= in.size(); ++second) {
            WireFilter filter;
            std::string out;
            filter.filter(in.data(), cut, out);
            filter.filter(in.data() + cut, second - cut, out);
            filter.filter(in.data() + second, in.size() - second, out);
            ASSERT_EQ(out, expected) << cut << "," << second;
        }
    }
}

TEST(WireFilter, ResetStartsANewLine) {
    WireFilter filter;
    std::string out;
    filter.filter("abc", 3, out);
    EXPECT_FALSE(filter.atLineStart());
    // After "abc" the filter is in mid-line; without the reset the dot would come out single.
    filter.reset();
    filter.filter(".x", 2, out);
    EXPECT_EQ(out, "abc..x");
}

}  // namespace
}  // namespace vandra
