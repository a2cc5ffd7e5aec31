#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "base/TextNumber.h"

namespace vandra {
namespace {

TEST(TextNumberTest, ReadsAsTheCLibraryDoes) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"5", 5},
        {"  42abc", 42},
        {"\t-7", -7},
        {"+3", 3},
        {"007", 7},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+ 3", std::nullopt},
        {"- 3", std::nullopt},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanNumber(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(textNumber(c.text), c.value.value_or(0)) << '"' << c.text << '"';
    }
}

TEST(TextNumberTest, ArithmeticClampsInsteadOfOverflowing) {
    EXPECT_EQ(clampedSum(INT_MAX, 1), INT_MAX);
    EXPECT_EQ(clampedSum(INT_MIN, -1), INT_MIN);
    EXPECT_EQ(clampedSum(2, 3), 5);
    EXPECT_EQ(clampedProduct(INT_MAX, 60), INT_MAX);
    EXPECT_EQ(clampedProduct(INT_MIN, 60), INT_MIN);
    EXPECT_EQ(clampedProduct(-2, 60), -120);
}

}  // namespace
}  // namespace vandra
