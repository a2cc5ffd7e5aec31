// SiteKeyFixture: a site key of one repeated byte and a fixed clock, for the
// tests of what the key signs and seals.
#pragma once

#include <cstdint>
#include <ctime>

#include "webmail/SiteKey.h"

namespace vandra::test {

inline SiteKey keyOf(std::uint8_t fill) {
    SiteKey::Bytes bytes{};
    bytes.fill(fill);
    return SiteKey::fromBytes(bytes);
}

constexpr std::time_t kNow = 1'800'000'000;

}  // namespace vandra::test
