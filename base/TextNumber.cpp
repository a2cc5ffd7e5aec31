#include "base/TextNumber.h"

#include <climits>

#include "base/Text.h"

namespace vandra {

namespace {

int clamp(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

std::optional<int> scanNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && Text::isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Accumulate past the int range but stop growing once clamping is certain.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
    }
    return clamp(negative ? -value : value);
}

int textNumber(std::string_view text) {
    return scanNumber(text).value_or(0);
}

int clampedSum(long long a, long long b) {
    return clamp(a + b);
}

int clampedProduct(long long a, long long b) {
    return clamp(a * b);
}

}  // namespace vandra
