/*
 * Pins down the pattern language of wildcardMatch with tables of subject, pattern and expected
 * result. Most tests hand a table to expectAll, which runs each row with the same ignoreCase and
 * literal flags. The rows show '?' taking one character, '#' a digit, '!' a letter, '@' a run of
 * digits, '$' a run of letters and '*' a run of anything, where runs may be empty. The last tests
 * call the matcher directly for its two-argument form, null arguments and costly patterns.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/WildcardMatch.h"

namespace vandra {
namespace {

struct Case {
    const char* subject;
    const char* pattern;
    // The result is compared as an int, so a match has to give exactly 1 and not just a nonzero
    // value.
    int want;
};

// All rows share one EXPECT line, so the subject and pattern are added to the failure message to
// tell which row failed.
void expectAll(std::initializer_list<Case> cases, bool ignoreCase, bool literal) {
    for (const Case& c : cases) {
        EXPECT_EQ(wildcardMatch(c.subject, c.pattern, ignoreCase, literal), c.want)
            << "subject \"" << c.subject << "\" pattern \"" << c.pattern << "\"";
    }
}

TEST(WildcardMatchTest, PatternCharacters) {
    expectAll(
        {
            {"", "", 1},
            {"a", "", 0},
            {"", "a", 0},
            {"abc", "abc", 1},
            {"abc", "abd", 0},
            {"abc", "ab", 0},
            {"abc", "a?c", 1},
            {"ac", "a?c", 0},
            {"x12y", "x#@y", 1},
            {"xy", "x@y", 1},
            {"x1234y", "x@y", 1},
            {"xy", "x#y", 0},
            {"xay", "x#y", 0},
            {"a1", "!#", 1},
            {"1a", "!#", 0},
            {"abc123", "$@", 1},
            {"abc123x", "$@", 0},
            {"\xff", "?", 1},
        },
        true, false);
}

// Once the subject is used up, a run character next in the pattern settles the match, whatever
// follows it: "ab" against "ab*cd" gives 1 although "cd" was never seen. '?', '#' and '!' need a
// character of their own and fail.
TEST(WildcardMatchTest, SubjectUsedUpBeforeARunMatches) {
    expectAll(
        {
            {"", "*", 1},
            {"", "@", 1},
            {"", "$", 1},
            {"", "?", 0},
            {"", "#", 0},
            {"", "!", 0},
            {"a", "a*b", 1},
            {"ab", "ab*cd", 1},
            {"ab", "ab@xyz", 1},
            {"ab", "ab$1", 1},
            {"abc", "$@", 1},
            {"ab", "ab\\*", 0},  // an escaped star is no run
            {"ab", "abc", 0},
        },
        true, false);
}

// A star may not stop at the first fit: in "abxb" against "a*b" the first 'b' leaves "xb" over, so
// the match has to go on to the last 'b'. "abxbc" has no 'b' at its end and fails.
TEST(WildcardMatchTest, StarRuns) {
    expectAll(
        {
            {"README", "*.*", 0},
            {"file.txt", "*.*", 1},
            {"file.tar.gz", "*.*.gz", 1},
            {"abc", "*", 1},
            {"axb", "a*b", 1},
            {"abxbc", "a*b", 0},
            {"abxb", "a*b", 1},
            {"a.b", "*.?", 1},
            {"a.bc", "*.?", 0},
            {"report-2024.txt", "report-*.txt", 1},
            // A failure at a letter or digit tries the next place the star could end.
            {"abcabd", "*abd", 1},
            {"abc123", "*#3", 1},
            {"x.y_z.y_w", "*.y_w", 1},
            // A failure at any other pattern character hands over without retrying.
            {"a.b-c.b_d", "*.b_d", 0},
            {"ab1", "*!#", 0},
        },
        true, false);
}

// Each backslash is doubled for the C++ literal, so "a\\*b" is the four-character pattern a\*b.
TEST(WildcardMatchTest, EscapesMakeTheNextCharacterLiteral) {
    expectAll(
        {
            {"a*b", "a\\*b", 1},
            {"axb", "a\\*b", 0},
            {"a?", "a\\?", 1},
            {"ab", "a\\?", 0},
            {"#1", "\\#1", 1},
            {"11", "\\#1", 0},
            {"a@", "a\\@", 1},
            {"a", "a\\@", 0},
            {"a\\b", "a\\\\b", 1},
            {"x?y", "*\\?y", 1},
            {"xzy", "*\\?y", 0},
            {"ab#", "*\\#", 1},
            {"ab1", "*\\#", 0},
            // A backslash at the end has nothing to escape; nothing is read past it.
            {"", "\\", 1},
            {"a", "\\", 0},
            {"a", "a\\", 1},
        },
        true, false);
}

// Case handling also covers an escaped letter, so \a matches "A" only when case is ignored. '$'
// takes letters of both cases under either setting, as "Ab" against "A$" shows.
TEST(WildcardMatchTest, IgnoreCaseFlag) {
    expectAll({{"FILE.TXT", "*.txt", 1},
               {"file.txt", "*.TXT", 1},
               {"Abc", "aBC", 1},
               {"A", "\\a", 1},
               {"Ab", "a$", 1}},
              true, false);
    expectAll({{"FILE.TXT", "*.txt", 0},
               {"file.txt", "*.txt", 1},
               {"Abc", "abc", 0},
               {"A", "\\a", 0},
               {"Ab", "a$", 0},
               {"Ab", "A$", 1}},
              false, false);
}

// In this mode '?', '#', '!', '@' and '$' stand for themselves outside a star's run, so "a1" no
// longer matches "a#".
TEST(WildcardMatchTest, LiteralModeKeepsOnlyStarAndBackslash) {
    expectAll(
        {
            {"a?c", "a?c", 1},
            {"abc", "a?c", 0},
            {"a#", "a#", 1},
            {"a1", "a#", 0},
            {"a!", "a!", 1},
            {"ab", "a!", 0},
            {"x@y", "x@y", 1},
            {"x12y", "x@y", 0},
            {"x$", "x$", 1},
            {"file.txt", "*.txt", 1},
            {"FILE.TXT", "*.txt", 1},
            {"a*b", "a\\*b", 1},
            // While a star's run is matched, '#' and '!' still stand for a digit and a letter.
            {"ab12", "*#2", 1},
            {"ab#2", "*#2", 0},
        },
        true, true);
}

TEST(WildcardMatchTest, TwoArgumentFormIgnoresCaseAndIsNotLiteral) {
    // Only a call that ignores case can give 1 here, and the next two lines show '#' still meaning
    // a digit, not itself.
    EXPECT_EQ(wildcardMatch("NOTES.TXT", "*.txt"), 1);
    EXPECT_EQ(wildcardMatch("a1", "a#"), 1);
    EXPECT_EQ(wildcardMatch("a#", "a#"), 0);
}

// Null on either side gives 0, even with a lone star or an empty pattern that would match an empty
// subject.
TEST(WildcardMatchTest, NullTextNeverMatches) {
    EXPECT_EQ(wildcardMatch(nullptr, "*"), 0);
    EXPECT_EQ(wildcardMatch("a", nullptr), 0);
    EXPECT_EQ(wildcardMatch(nullptr, nullptr), 0);
    EXPECT_EQ(wildcardMatch(nullptr, "", false, true), 0);
}

// Patterns built to make a backtracking matcher explode must still end.
TEST(WildcardMatchTest, HostilePatternsFinish) {
    // The subject has no 'b', so the first two patterns fail only after the stars have been tried.
    // With 200 stars over 5000 letters, trying each combination would never finish in practice.
    // The third pattern can match, with the star taking the first 4800 letters.
    const std::string subject(5000, 'a');
    std::string manyStars;
    for (int i = 0; i < 200; ++i) manyStars += "*a";
    EXPECT_EQ(wildcardMatch(subject.c_str(), (manyStars + "b").c_str()), 0);
    EXPECT_EQ(wildcardMatch(subject.c_str(), ("*" + std::string(200, 'a') + "b").c_str()), 0);
    EXPECT_EQ(wildcardMatch(subject.c_str(), ("*" + std::string(200, 'a')).c_str()), 1);
}

}  // namespace
}  // namespace vandra
