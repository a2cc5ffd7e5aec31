/*
 * Feeds single pieces of lines to the filter that undoes dot stuffing and reports the closing dot,
 * with the line start given by the caller.
 */
#include <gtest/gtest.h>

#include <string>

#include "proto/DotLineFilter.h"

namespace vandra {
namespace {

TEST(DotLineFilterTest, TheDotRuleAtLineStartsOnly) {
    struct Case {
        std::string in;
        bool lineStart;
        bool end;
        std::string out;
    };
    const Case cases[] = {
        {".\n", true, true, ".\n"},       {".\r\n", true, true, ".\r\n"},
        {"..\n", true, false, ".\n"},     {"..dotted\r\n", true, false, ".dotted\r\n"},
        {".x", true, false, "x"},      // the first piece of a long line
        {".\n", false, false, ".\n"},  // a later piece: the line's own text
        {"..x\n", false, false, "..x\n"}, {"x.\n", true, false, "x.\n"},
        {". \n", true, false, " \n"},     {"", true, false, ""},
    };
    for (const Case& c : cases) {
        // The filter works in place and shortens the length, so each case runs on a copy: two dots
        // and a line feed go in as 3 bytes and come out as 2.
        std::string line = c.in;
        int length = static_cast<int>(line.size());
        EXPECT_EQ(DotLineFilter::apply(line.data(), length, c.lineStart), c.end) << c.in;
        EXPECT_EQ(line.substr(0, static_cast<std::size_t>(length)), c.out) << c.in;
    }
}

}  // namespace
}  // namespace vandra
