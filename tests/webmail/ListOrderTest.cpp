// The list page's order and search words: only a fixed set of orders reaches
// a SORT, and the words reach the server as quoted strings.
#include <gtest/gtest.h>

#include <string>

#include "webmail/ListOrder.h"

namespace vandra::test {
namespace {

TEST(ListOrderTest, OrdersFromTheirText) {
    struct Case {
        const char* text;
        const char* canonical;  // "" for the folder's order, newest first
        const char* criteria;
    };
    const Case cases[] = {
        {"", "", ""},
        {"arrival_down", "", ""},
        {"arrival_up", "arrival_up", ""},
        {"date_down", "date_down", "REVERSE DATE"},
        {"date", "date_down", "REVERSE DATE"},
        {"from_up", "from_up", "FROM"},
        {"subject_up", "subject_up", "SUBJECT"},
        {"size_down", "size_down", "REVERSE SIZE"},
        // Anything else is the default: never the request's own words.
        {"REVERSE DATE) ALL", "", ""},
        {"size_sideways", "size_down", "REVERSE SIZE"},
        {"SIZE_up", "arrival_up", ""},
        {"_up", "arrival_up", ""},
    };
    for (const Case& c : cases) {
        const ListOrder order(c.text);
        EXPECT_EQ(order.text(), c.canonical) << c.text;
        EXPECT_EQ(order.sortCriteria(), c.criteria) << c.text;
        EXPECT_EQ(ListOrder(order.text()).text(), order.text()) << c.text;
    }
}

TEST(ListOrderTest, SearchWordsAreOneQuotedKey) {
    EXPECT_EQ(ListOrder::searchCriteria(""), "");
    EXPECT_EQ(ListOrder::searchCriteria("   "), "");
    EXPECT_EQ(ListOrder::searchCriteria("lunch"),
              "OR OR SUBJECT \"lunch\" FROM \"lunch\" BODY \"lunch\"");
    EXPECT_EQ(ListOrder::searchCriteria(" a\"b\\c "),
              "OR OR SUBJECT \"a\\\"b\\\\c\" FROM \"a\\\"b\\\\c\" BODY \"a\\\"b\\\\c\"");
    // No line end, no literal, no longer than the limit.
    EXPECT_EQ(ListOrder::cleanFind("x\r\n{5}\x7f\0y"), "x  {5}");
    EXPECT_EQ(ListOrder::cleanFind(std::string(500, 'a')).size(), ListOrder::kFindLimit);
    // A cut never splits a character.
    std::string umlauts;
    while (umlauts.size() < 300) umlauts += "\xc3\xbc";
    EXPECT_EQ(ListOrder::cleanFind("x" + umlauts).size(), ListOrder::kFindLimit - 1);
    EXPECT_FALSE(ListOrder::needsUtf8("plain"));
    EXPECT_TRUE(ListOrder::needsUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
}

}  // namespace
}  // namespace vandra::test
