/*
 * Feeds mail address texts, well formed and broken, to the functions that split them, judge a
 * sender address and look for a name in a list. The first two tests pin the parts and where they
 * are cut, the next two what counts as a valid sender, the last how the name in a list is
 * compared. Splitting is lenient and validity strict: "jane" gives the address "jane" without a
 * domain, yet is refused as a sender.
 */
#include <gtest/gtest.h>

#include <string>

#include "send/MailAddress.h"

namespace vandra {
namespace {

struct PartsCase {
    const char* text;
    const char* name;
    const char* address;
    const char* domain;
};

TEST(MailAddress, TakesTheThreeFormsApart) {
    const PartsCase cases[] = {
        {"Jane Roe <jane@example.com>", "Jane Roe", "jane@example.com", "example.com"},
        {"\"Jane Roe\" <jane@example.com>", "Jane Roe", "jane@example.com", "example.com"},
        {"'Jane Roe' <jane@example.com>", "Jane Roe", "jane@example.com", "example.com"},
        {"\"'Both'\"   <x@y.org>", "Both", "x@y.org", "y.org"},
        {"<jane@example.com>", "", "jane@example.com", "example.com"},
        {"Jane <jane@example.com", "Jane", "jane@example.com", "example.com"},
        {"Jane <>", "Jane", "", ""},
        {"jane@example.com (Jane Roe)", "Jane Roe", "jane@example.com", "example.com"},
        {"jane@example.com   (Jane", "Jane", "jane@example.com", "example.com"},
        {"jane@example.com ()", "", "jane@example.com", "example.com"},
        {"jane@example.com", "", "jane@example.com", "example.com"},
        {" jane@example.com", "", " jane@example.com", "example.com"},
        {"jane", "", "jane", ""},
        {"@example.com", "", "@example.com", ""},
        {"jane@", "", "jane@", ""},
        {"jane@ example.com more", "", "jane@ example.com more", "example.com"},
        {"a@b.com, c@d.com", "", "a@b.com, c@d.com", "b.com,"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(displayName(c.text).str(), c.name);
        EXPECT_EQ(addressPart(c.text).str(), c.address);
        EXPECT_EQ(domainPart(c.text).str(), c.domain);
    }
}

// Overlong parts are cut, not refused: 1500 characters go in and exactly kAddressPartLimit come
// out. The test needs the limit to stay below 1500.
TEST(MailAddress, PartsAreCutAtTheirLimit) {
    const std::string longName(1500, 'n');
    const std::string longLocal(1500, 'l');
    EXPECT_EQ(displayName(SharedString(longName + " <a@b.c>")).length(), kAddressPartLimit);
    EXPECT_EQ(addressPart(SharedString("<" + longLocal + "@b.c>")).length(), kAddressPartLimit);
    EXPECT_EQ(domainPart(SharedString("a@" + longLocal)).length(), kAddressPartLimit);
}

TEST(MailAddress, ValidityOfSenderAddresses) {
    const std::pair<const char*, int> cases[] = {
        {"jane@example.com", 1},
        {"jane.roe+tag@mail.example.co.uk", 1},
        {"jane@localhost", 0},        // domain without a dot
        {"jane roe@example.com", 0},  // blank in the local part
        {" jane@example.com", 0},     // a leading blank belongs to the local part
        {"a@b.com,c@d.com", 0},       // two addresses joined by a comma
        {"a@b.com, c@d.com", 0},
        {"Jane <jane@example.com>", 0},  // a display name is not a sender address
        {"jane", 0},
        {"@example.com", 0},
        {"jane@", 0},
        {"", 0},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isValidAddress(text), valid);
    }
}

TEST(MailAddress, OverlongLocalPartIsInvalid) {
    // A local part of exactly the limit is valid and one character more is not, so the check must
    // measure the full length and not an already cut part.
    const std::string fits(kAddressPartLimit, 'l');
    EXPECT_EQ(isValidAddress(SharedString(fits + "@example.com")), 1);
    EXPECT_EQ(isValidAddress(SharedString(fits + "l@example.com")), 0);
}

TEST(MailAddress, DisplayNameInAList) {
    const struct {
        const char* list;
        const char* name;
        bool carried;
    } cases[] = {
        {"Ann <ann@x.test>,Bob <bob@x.test>", "Bob", true},
        {"Ann <ann@x.test>;Bob <bob@x.test>  ", "Bob", true},
        {"\"Bob\" <bob@x.test>", "Bob", true},
        {"bob@x.test (Bob)", "Bob", true},
        {"Bobby <bob@x.test>", "Bob", false},
        {"bob@x.test", "Bob", false},
        {"", "Bob", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(carriesDisplayName(SharedString(c.list), SharedString(c.name)), c.carried)
            << c.list;
    }
}

}  // namespace
}  // namespace vandra
