/*
 * Checks that a form token is accepted only for the user and site key it was made with, and only
 * for a limited time.
 */
#include <gtest/gtest.h>

#include <string>

#include "SiteKeyFixture.h"
#include "webmail/FormToken.h"

namespace vandra::test {
namespace {

TEST(FormTokenTest, PerUserAndTimeSlot) {
    const SiteKey key = keyOf(1);
    const FormToken bob(key, "bob");
    const std::string token = bob.make(kNow);
    EXPECT_EQ(token.size(), FormToken::kLength);
    EXPECT_TRUE(bob.accepts(token, kNow));
    EXPECT_TRUE(bob.accepts(token, kNow + FormToken::kSlotSeconds));  // the slot before
    // A token passes in its own slot and the next; two slots later it is refused.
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
