/*
 * Checks reading an alias file and replacing addresses by its entries. The fixture keeps two
 * parallel vectors: the key at one index of names belongs to the value at the same index of
 * values. load() fills them from a file, then lookup() replaces a single address and expand() a
 * whole list, so a test that expects replacements loads first. The last test takes the same path
 * through the overloads that work on a Settings object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "send/AliasTable.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

class AliasTableTest : public ::testing::Test {
protected:
    void load(const std::string& content) {
        // Both vectors are emptied together, so their indexes keep matching and a second load()
        // replaces the entries instead of adding to them.
        names.clear();
        values.clear();
        readAliasFile(SharedString(dir.write("aliases.txt", content)), names, values);
    }
    std::string lookup(const char* address, bool& replaced) {
        return lookupAlias(address, replaced, names, values).str();
    }
    std::string expand(const char* list, bool& replaced) {
        return expandAliases(list, replaced, names, values).str();
    }

    test::TempDir dir;
    std::vector<SharedString> names;
    std::vector<SharedString> values;
};

// Of the ten lines three give entries. A line needs a colon, a key before it and a value that is
// not empty once the comment is gone, so "onlycomment: # nothing" is dropped.
TEST_F(AliasTableTest, ReadsEntriesAndSkipsCommentsAndUnsoundLines) {
    load(
        "# the team\n"
        "\\ also a comment\n"
        "team: a@x.org, b@x.org  # everyone\n"
        "boss:\tc@x.org\r\n"
        "no colon here\n"
        ": no key\n"
        "novalue:\n"
        "onlycomment: # nothing\n"
        "\n"
        "last: d@x.org");
    ASSERT_EQ(names.size(), 3u);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(names[0].str(), "team");
    EXPECT_EQ(values[0].str(), "a@x.org, b@x.org  ");  // blanks before the comment stay
    EXPECT_EQ(names[1].str(), "boss");
    EXPECT_EQ(values[1].str(), "c@x.org");
    EXPECT_EQ(names[2].str(), "last");
    EXPECT_EQ(values[2].str(), "d@x.org");
}

// The result is the number of entries read; an absent file and an empty name both give 0.
TEST_F(AliasTableTest, MissingFileAddsNothing) {
    EXPECT_EQ(readAliasFile(SharedString(dir.file("absent")), names, values), 0);
    EXPECT_EQ(readAliasFile(SharedString(), names, values), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(AliasTableTest, LineIsCutAtItsLimit) {
    load("k: " + std::string(400, 'v') + "\nnext: n@x.org\n");
    ASSERT_EQ(values.size(), 2u);
    // The cut line keeps kAliasLineLimit characters, and "k: " takes three of them.
    EXPECT_EQ(values[0].length(), kAliasLineLimit - 3);
    EXPECT_EQ(values[1].str(), "n@x.org");
}

// A key without a display name matches on the address alone, whether the name stands before it, in
// parentheses behind it, or not at all.
TEST_F(AliasTableTest, BareKeyMatchesAnyDisplayNameIgnoringCase) {
    load("jane@example.com: jroe@corp.example\n");
    const char* addresses[] = {"jane@example.com", "JANE@Example.COM", "Jane <jane@example.com>",
                               "jane@example.com (Jane)", "jane@example.com\t "};
    for (const char* a : addresses) {
        SCOPED_TRACE(a);
        bool replaced = false;
        EXPECT_EQ(lookup(a, replaced), "jroe@corp.example");
        EXPECT_TRUE(replaced);
    }
}

// The returned text is trimmed even when no alias matches, so it can differ from the input while
// replaced is false.
TEST_F(AliasTableTest, UnknownAddressComesBackTrimmed) {
    load("jane@example.com: jroe@corp.example\n");
    bool replaced = false;
    EXPECT_EQ(lookup("john@example.com  ", replaced), "john@example.com");
    EXPECT_FALSE(replaced);
}

// The order of these lines matters. For "Nobody" no pair fits, so the bare keys decide: "first" is
// found, then "second" replaces it. The "Other" entry does not count, as its display name differs.
TEST_F(AliasTableTest, WhichKeyWins) {
    load(
        "Jane <jane@x.org>: named@y.org\n"
        "jane@x.org: first@y.org\n"
        "jane@x.org: second@y.org\n"
        "Other <jane@x.org>: other@y.org\n");
    struct Case {
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        {"Jane <jane@x.org>", "named@y.org"},     // the exact pair ends the search
        {"jane@x.org", "first@y.org"},            // no display name: first bare key
        {"Other <jane@x.org>", "other@y.org"},    // its own pair, after the bare keys
        {"Nobody <jane@x.org>", "second@y.org"},  // a later bare key overrides
        {"jane <JANE@X.ORG>", "named@y.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        bool replaced = false;
        EXPECT_EQ(lookup(c.address, replaced), c.expected);
        EXPECT_TRUE(replaced);
    }
}

TEST_F(AliasTableTest, ExpandsEveryEntryOfAList) {
    load("a@x.org: alpha@y.org\nteam: b@x.org,c@x.org\n");
    bool replaced = false;
    EXPECT_EQ(expand("a@x.org; z@x.org,", replaced), "alpha@y.org,z@x.org");
    EXPECT_TRUE(replaced);

    replaced = false;
    // Commas and semicolons both separate, empty entries vanish, and the result is joined with
    // plain commas. One replaced entry, here "team", which becomes two addresses, is enough to set
    // the flag.
    EXPECT_EQ(expand("z@x.org,,  w@x.org  ;team", replaced), "z@x.org,w@x.org,b@x.org,c@x.org");
    EXPECT_TRUE(replaced);

    replaced = false;
    EXPECT_EQ(expand("z@x.org, w@x.org", replaced), "z@x.org,w@x.org");
    EXPECT_FALSE(replaced);
    EXPECT_EQ(expand("", replaced), "");
    EXPECT_EQ(expand(" , ;", replaced), "");
}

// A value that was put in is not looked up again. So a becomes b and b becomes a, and even an
// alias to itself ends and counts as replaced.
TEST_F(AliasTableTest, CyclesAreReplacedOneStepOnly) {
    load("a@x.org: b@x.org\nb@x.org: a@x.org\nself@x.org: self@x.org\n");
    bool replaced = false;
    EXPECT_EQ(expand("a@x.org,b@x.org,self@x.org", replaced), "b@x.org,a@x.org,self@x.org");
    EXPECT_TRUE(replaced);
}

// Both calls must get the same Settings: the first stores the entries that the second looks up,
// and the fixture's own vectors take no part.
TEST_F(AliasTableTest, SettingsOverloadsUseTheCycleTables) {
    Settings settings;
    settings.aliasFile = SharedString(dir.write("aliases.txt", "a@x.org: alpha@y.org\n"));
    EXPECT_EQ(readAliasFile(settings), 1);
    bool replaced = false;
    EXPECT_EQ(expandAliases("a@x.org", replaced, settings).str(), "alpha@y.org");
    EXPECT_TRUE(replaced);
}

}  // namespace
}  // namespace vandra
