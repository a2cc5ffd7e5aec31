#include <gtest/gtest.h>

#include <string>

#include "webmail/FormToken.h"
#include "webmail/SiteKey.h"

namespace vandra::test {
namespace {

SiteKey keyOf(std::uint8_t fill) {
    SiteKey::Bytes bytes{};
    bytes.fill(fill);
    return SiteKey::fromBytes(bytes);
}

constexpr std::time_t kNow = 1'800'000'000;

TEST(FormTokenTest, PerUserAndTimeSlot) {
    const SiteKey key = keyOf(1);
    const FormToken bob(key, "bob");
    const std::string token = bob.make(kNow);
    EXPECT_EQ(token.size(), FormToken::kLength);
    EXPECT_TRUE(bob.accepts(token, kNow));
    EXPECT_TRUE(bob.accepts(token, kNow + FormToken::kSlotSeconds));  // the slot before
    EXPECT_FALSE(bob.accepts(token, kNow + 2 * FormToken::kSlotSeconds));
    EXPECT_FALSE(FormToken(key, "bo").accepts(token, kNow));
    EXPECT_FALSE(FormToken(keyOf(2), "bob").accepts(token, kNow));
    EXPECT_FALSE(bob.accepts(token.substr(1), kNow));
    EXPECT_FALSE(bob.accepts("", kNow));
    // The two keys of one site key serve apart.
    EXPECT_NE(key.tokenKey(), key.cookieKey());
}

}  // namespace
}  // namespace vandra::test
