#include <gtest/gtest.h>

#include <string>

#include "SiteKeyFixture.h"
#include "webmail/SealedCookie.h"

namespace vandra::test {
namespace {

TEST(SealedCookieTest, OpensOnlyWhatItSealedWithinTheLifetime) {
    const SiteKey key = keyOf(1);
    const SealedCookie cookie(key);
    const std::string sealed = cookie.seal({"bob", "pa:ss\x01word"}, kNow);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("bob"), std::string::npos);
    EXPECT_NE(cookie.seal({"bob", "pa:ss\x01word"}, kNow), sealed);  // a fresh nonce each time

    const auto opened = cookie.open(sealed, kNow + SealedCookie::kLifetime - 1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->user.str(), "bob");
    EXPECT_EQ(opened->password.str(), "pa:ss\x01word");

    std::string changed = sealed;
    changed[40] = changed[40] == 'a' ? 'b' : 'a';
    const struct {
        const char* what;
        std::string text;
        const SiteKey& key;
        std::time_t at;
    } refused[] = {
        {"expired", sealed, key, kNow + SealedCookie::kLifetime},
        {"one digit changed", changed, key, kNow},
        {"cut", sealed.substr(0, sealed.size() - 2), key, kNow},
        {"another site's key", sealed, keyOf(2), kNow},
        {"not hexadecimal", std::string(sealed.size(), 'z'), key, kNow},
        {"empty", "", key, kNow},
        {"too long", std::string(8000, 'a'), key, kNow},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(SealedCookie(c.key).open(c.text, c.at)) << c.what;
    }
    // Credentials a browser could not keep are not sealed.
    EXPECT_EQ(cookie.seal({"bob", std::string(SealedCookie::kMaxCredentials, 'x')}, kNow), "");
}

TEST(SealedCookieTest, HeaderLines) {
    EXPECT_EQ(SealedCookie::setCookieLine("abc", false, "/cgi-bin/vandra"),
              "Set-Cookie: vandra_login=abc; Path=/cgi-bin/vandra; Max-Age=28800; HttpOnly; "
              "SameSite=Strict\r\n");
    EXPECT_EQ(SealedCookie::setCookieLine("abc", true, "/mail"),
              "Set-Cookie: vandra_login=abc; Path=/mail; Max-Age=28800; HttpOnly; SameSite=Strict; "
              "Secure\r\n");
    EXPECT_EQ(SealedCookie::clearCookieLine(false, "/cgi-bin/vandra"),
              "Set-Cookie: vandra_login=; Path=/cgi-bin/vandra; Max-Age=0; HttpOnly; "
              "SameSite=Strict\r\n");
    // A path that could break out of the attribute gives the whole site.
    for (const char* path : {"", "cgi-bin/vandra", "/a;Domain=x.test", "/a b", "/a\r\nX: 1"}) {
        EXPECT_EQ(SealedCookie::cookiePath(path), "/") << path;
    }
    EXPECT_EQ(SealedCookie::cookieValue("a=1; vandra_login=ff00;b=2"), "ff00");
    EXPECT_EQ(SealedCookie::cookieValue("vandra_login=ff"), "ff");
    EXPECT_EQ(SealedCookie::cookieValue("xvandra_login=ff; vandra_loginx=1"), "");
    EXPECT_EQ(SealedCookie::cookieValue(""), "");
}

}  // namespace
}  // namespace vandra::test
