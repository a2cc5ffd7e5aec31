// ScopedValue: gives a variable a value for the length of a scope and puts
// the old one back when the scope ends, however it ends (a return in the
// middle, an exception), so a mode shared by several calls cannot stay
// switched by mistake.
//
//   const ScopedValue header(parseMode, kParseHeaderOnly);
#pragma once

#include <utility>

namespace vandra {

template <typename T>
class ScopedValue {
public:
    ScopedValue(T& variable, T value) : variable_(variable), saved_(std::move(variable)) {
        variable_ = std::move(value);
    }
    ~ScopedValue() { variable_ = std::move(saved_); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& variable_;
    T saved_;
};

}  // namespace vandra
