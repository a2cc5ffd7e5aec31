/*
 * Checks that DotStuffer doubles a dot at the start of a line and leaves other dots alone. The
 * filter appends to the caller's string and remembers between calls whether it stands at a line
 * start, so input may arrive in pieces.
 */
#include <gtest/gtest.h>

#include <string>

#include "compose/DotStuffer.h"

namespace vandra {
namespace {

// A new stuffer starts at a line start, so a dot as the very first character is doubled.
std::string stuffWhole(const std::string& in) {
    DotStuffer stuffer;
    std::string out;
    stuffer.filter(in.data(), in.size(), out);
    return out;
}

TEST(DotStuffer, DoublesDotsAtLineStarts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {".", ".."},
        {".\r\n", "..\r\n"},
        {"a.b\r\n.c\r\n..d\n", "a.b\r\n..c\r\n...d\n"},
        {"\n\n.", "\n\n.."},
        // A carriage return alone does not start a line.
        {"a\r.b", "a\r.b"},
        {"no dots here", "no dots here"},
    };
    for (const auto& c : cases) EXPECT_EQ(stuffWhole(c.in), c.out) << c.in;
}

TEST(DotStuffer, SameResultHoweverTheInputIsCut) {
    const std::string in = ".one\r\ntwo.\r\n.\r\n..four\nfive\n.";
    const std::string expected = stuffWhole(in);
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        // Three pieces, some of them empty. With a cut between a line feed and the dot after it,
        // only the remembered state tells that the dot must be doubled.
        for (std::size_t second = cut; second <= in.size(); ++second) {
            DotStuffer stuffer;
            std::string out;
            stuffer.filter(in.data(), cut, out);
            stuffer.filter(in.data() + cut, second - cut, out);
            stuffer.filter(in.data() + second, in.size() - second, out);
            ASSERT_EQ(out, expected) << cut << "," << second;
        }
    }
}

TEST(DotStuffer, ResetStartsANewLine) {
    DotStuffer stuffer;
    std::string out;
    stuffer.filter("abc", 3, out);
    EXPECT_FALSE(stuffer.atLineStart());
    stuffer.reset();
    stuffer.filter(".x", 2, out);
    // Without the reset the dot would follow "abc" on the same line and stay single.
    EXPECT_EQ(out, "abc..x");
}

}  // namespace
}  // namespace vandra
