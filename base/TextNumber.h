// textNumber: the integer at the start of a text, read as the C library's
// conversion reads it: leading white space, an optional sign, decimal digits.
// A text without digits there gives 0 (scanNumber: no value). Values beyond
// the range of int are clamped to its ends instead of overflowing.
#pragma once

#include <optional>
#include <string_view>

namespace vandra {

std::optional<int> scanNumber(std::string_view text);
int textNumber(std::string_view text);

// a + b and a * b limited to the range of int.
int clampedSum(long long a, long long b);
int clampedProduct(long long a, long long b);

}  // namespace vandra
