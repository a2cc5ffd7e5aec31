/*
 * Checks how an Authorization header becomes a user and password, or a refusal page. One table
 * drives checkBasicAuth() through the CGI environment variables and the logout flag, and a second
 * test calls splitBasicCredentials() directly.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CgiFixture.h"
#include "webmail/BasicAuth.h"

namespace vandra::test {
namespace {

using BasicAuthTest = CgiFixture;

TEST_F(BasicAuthTest, ResponsesAndCredentials) {
    struct Case {
        const char* authType;
        const char* authorization;
        bool logout;
        int result;
        std::string response;  // the start of what is written
        const char* user;
        const char* password;
    };
    // A missing type with a Basic header is accepted, and the type's case does not matter. The
    // first colon splits, so "bob:pa:ss" gives the password "pa:ss", and a line feed ends the
    // password. Logout refuses even good credentials.
    const Case cases[] = {
        // bob:b0bpass
        {nullptr, "Basic Ym9iOmIwYnBhc3M=", false, 1, "", "bob", "b0bpass"},
        {"basic", "Basic Ym9iOmIwYnBhc3M=", false, 1, "", "bob", "b0bpass"},
        // bob:pa:ss
        {"Basic", "Basic Ym9iOnBhOnNz", false, 1, "", "bob", "pa:ss"},
        // "bob:pw\nextra"
        {"Basic", "Basic Ym9iOnB3CmV4dHJh", false, 1, "", "bob", "pw"},
        // bobpass
        {"Basic", "Basic Ym9icGFzcw==", false, 0, "Status: 400 BAD REQUEST\r\n\r\n", "", ""},
        {"Digest", "Digest x", false, 0, "Status: 403 UNSUPPORTED AUTHENTICATION TYPE\r\n\r\n", "",
         ""},
        {nullptr, nullptr, false, 0,
         "Status: 401 AUTHORIZATION NEEDED\r\nWWW-Authenticate: Basic realm=\"vandra web "
         "mail\"\r\n\r\n",
         "", ""},
        {"Basic", "Basic Ym9iOmIwYnBhc3M=", true, 0,
         "Status: 401 ACCESS DENIED\r\nWWW-Authenticate: Basic", "", ""},
    };
    for (const Case& c : cases) {
        c.authType ? ::setenv("AUTH_TYPE", c.authType, 1) : ::unsetenv("AUTH_TYPE");
        c.authorization ? ::setenv("HTTP_AUTHORIZATION", c.authorization, 1)
                        : ::unsetenv("HTTP_AUTHORIZATION");
        // Cases share the fixture's settings; without the reset, bob from an accepted case could
        // linger in a refused one.
        settings.reset();
        settings.logout = c.logout ? 1 : 0;
        std::ostringstream response;
        EXPECT_EQ(checkBasicAuth(settings, response), c.result) << c.authorization;
        // rfind() from position 0 tests for a prefix, so an empty expected text matches whatever
        // was written.
        EXPECT_EQ(response.str().rfind(c.response, 0), 0u) << response.str();
        if (c.result == 0) {
            EXPECT_NE(response.str().find("<html><head><title>&nbsp;</title></head><body>&nbsp;"
                                          "</body></html>"),
                      std::string::npos);
        }
        EXPECT_EQ(settings.user.str(), c.user);
        EXPECT_EQ(settings.password.str(), c.password);
    }
}

TEST(SplitBasicCredentialsTest, WithoutAColonNothingChanges) {
    SharedString user = "kept";
    SharedString password = "kept too";
    EXPECT_EQ(splitBasicCredentials("bm8gY29sb24=", user, password), 0);
    EXPECT_EQ(user.str(), "kept");
    // An empty user is valid: the text before the colon replaces "kept" with nothing.
    EXPECT_EQ(splitBasicCredentials("OnNlY3JldA==", user, password), 1);  // ":secret"
    EXPECT_EQ(user.str(), "");
    EXPECT_EQ(password.str(), "secret");
}

}  // namespace
}  // namespace vandra::test
