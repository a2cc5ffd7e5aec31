// The bytes of the OAuth mechanisms, the words of a server's error
// challenge, and which mechanism a login takes.
#include <gtest/gtest.h>

#include <string>

#include "proto/OAuthError.h"
#include "proto/OAuthLogin.h"
#include "proto/OAuthMechanism.h"

namespace vandra {
namespace {

using Kind = OAuthMechanism::Kind;

// These are the raw bytes before base64. Empty host and port leave out their fields entirely, and
// XOAUTH2 ignores both even when they are given, as the last row shows.
TEST(OAuthMechanismTest, InitialResponsesAreTheMechanismsBytes) {
    const struct {
        Kind kind;
        const char* user;
        const char* host;
        const char* port;
        std::string expected;
    } cases[] = {
        // RFC 7628 section 4.1, with ^A as \x01.
        {Kind::oauthBearer, "user@example.com", "server.example.com", "143",
         "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
         "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
        // The authorization identity escapes "," and "=" (RFC 5801).
        {Kind::oauthBearer, "a,b=c", "", "",
         "n,a=a=2Cb=3Dc,\x01"
         "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
        // A service name is no port; a host that could forge a field is left out.
        {Kind::oauthBearer, "me", "bad\x01host", "imap",
         "n,a=me,\x01"
         "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
        {Kind::xoauth2, "someuser@example.com", "imap.example.com", "993",
         "user=someuser@example.com\x01"
         "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OAuthMechanism::initialResponse(
                      c.kind, c.user, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", c.host, c.port),
                  c.expected)
            << c.user;
    }
    // The XOAUTH2 example of its documentation, encoded.
    EXPECT_EQ(OAuthLogin::base64(OAuthMechanism::initialResponse(
                  Kind::xoauth2, "someuser@example.com",
                  "ya29.vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg", "", "")),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNr"
              "QmhiSFJoZG1semRHRXVZMjl0Q2cBAQ==");
    // Both values are in the form that goes on the wire, already encoded, so a caller must not
    // pass them through base64 again.
    EXPECT_EQ(OAuthMechanism::dummyResponse(Kind::oauthBearer), "AQ==");
    EXPECT_EQ(OAuthMechanism::dummyResponse(Kind::xoauth2), "");
}

// Names match without regard to case, and whatever is no OAuth mechanism gives none, a password
// mechanism such as "plain" included.
TEST(OAuthMechanismTest, NamesAndUnsafeValues) {
    EXPECT_EQ(OAuthMechanism::fromName("oauthbearer"), Kind::oauthBearer);
    EXPECT_EQ(OAuthMechanism::fromName("XOAuth2"), Kind::xoauth2);
    EXPECT_EQ(OAuthMechanism::fromName("plain"), Kind::none);
    EXPECT_EQ(OAuthMechanism::fromName(""), Kind::none);
    // \x01 separates the fields of a response and would let a value add one of its own; line
    // breaks and NUL are refused too. The first literal is split because "b" is a hex digit, and
    // the last is given its length because a plain C string would end at the NUL.
    for (const std::string& bad : {std::string("a\x01"
                                               "b"),
                                   std::string("a\r\nb"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(OAuthMechanism::isSafe(bad));
    }
    // The signs that occur in real tokens, "=" and "/" among them, must pass.
    EXPECT_TRUE(OAuthMechanism::isSafe("ya29.a0-_~+/="));
}

// describe takes the challenge as the server sends it, in base64, so each text is encoded first.
// Members come out as "name value" in the order they were sent, joined by ", ".
TEST(OAuthMechanismTest, ErrorChallengesBecomeWords) {
    const struct {
        std::string challenge;  // as it is decoded
        std::string words;
    } cases[] = {
        // What the servers send: Dovecot's two forms, and RFC 7628's example.
        {R"({"status":"invalid_token"})", "status invalid_token"},
        {R"({"status":"401","schemes":"bearer","scope":"mail"})",
         "status 401, schemes bearer, scope mail"},
        {R"({"status":"invalid_token","scope":"example_scope",)"
         R"("openid-configuration":"https://example.com/.well-known/openid-configuration"})",
         "status invalid_token, scope example_scope, "
         "openid-configuration https://example.com/.well-known/openid-configuration"},
        // Blanks, numbers, literals, nested values left out, escapes undone.
        {" { \"status\" : 400 , \"x\" : {\"a\":[1,{\"b\":2}]}, \"ok\":false, "
         "\"m\":\"caf\\u00e9 \\\"x\\\" \\ud83d\\ude00\" } ",
         "status 400, ok false, m caf\xc3\xa9 \"x\" \xf0\x9f\x98\x80"},
        // Control characters never reach the terminal.
        {R"({"status":"bad\nline\u0007"})", "status bad?line?"},
        // Not an object: the decoded text itself; nothing: nothing.
        {"token expired", "token expired"},
        {R"({"status":"cut)", R"({"status":"cut)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OAuthError::describe(OAuthLogin::base64(c.challenge)), c.words) << c.challenge;
    }
    // Deep nesting ends the reading instead of the stack.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + "}";
    // The 100000 open brackets are given up as an object, so the decoded text itself is returned.
    // It is 100006 bytes long and gets cut to exactly kTextLimit.
    EXPECT_EQ(OAuthError::describe(OAuthLogin::base64(deep)).size(), OAuthError::kTextLimit);
    // Many and long members are cut.
    std::string many = "{";
    for (int i = 0; i < 40; ++i)
        many += "\"k" + std::to_string(i) + "\":\"" + std::string(300, 'v') + "\",";
    // The loop leaves a comma after the last member; turning it into the closing brace makes the
    // object valid.
    many.back() = '}';
    const std::string words = OAuthError::describe(OAuthLogin::base64(many));
    EXPECT_LE(words.size(), OAuthError::kTextLimit);
    // The three characters of "k0 ", the value cut from 300 to kValueLimit and the two of ", "
    // make up the first member. A cut value does not end the reading, since the separator shows
    // that another member follows.
    EXPECT_EQ(words.substr(0, 3 + OAuthError::kValueLimit + 2),
              "k0 " + std::string(200, 'v') + ", ");
}

// choose honours a mechanism that was asked for, or says in refusal why it cannot. With none asked
// for, OAuth is taken only when no password login is possible, and OAUTHBEARER goes before
// XOAUTH2.
TEST(OAuthMechanismTest, TheLoginTakesTheMechanismAskedForOrTheOnlyOneOffered) {
    OAuthMechanism::Offer both;
    both.note("PLAIN");
    both.note("oauthbearer");
    both.note("XOAUTH2");
    OAuthMechanism::Offer onlyX;
    onlyX.note("XOAUTH2");
    OAuthMechanism::Offer plain;
    plain.note("PLAIN");
    // Nothing was noted here, which differs from a list without OAuth: a mechanism asked for is
    // then tried, whereas the plain offer refuses it.
    const OAuthMechanism::Offer unknown;
    const struct {
        Kind asked;
        // The rows refer to the offers above instead of copying them, so those must be declared
        // first and outlive the table.
        const OAuthMechanism::Offer& offer;
        bool password;
        Kind chosen;
        const char* refusal;
    } cases[] = {
        {Kind::xoauth2, both, true, Kind::xoauth2, ""},
        {Kind::oauthBearer, unknown, true, Kind::oauthBearer, ""},
        {Kind::oauthBearer, onlyX, false, Kind::none, "the server does not offer OAUTHBEARER"},
        {Kind::xoauth2, plain, true, Kind::none, "the server does not offer XOAUTH2"},
        {Kind::none, both, true, Kind::none, ""},
        {Kind::none, both, false, Kind::oauthBearer, ""},
        {Kind::none, onlyX, false, Kind::xoauth2, ""},
        {Kind::none, plain, false, Kind::none, ""},
    };
    // The result none covers two outcomes. With words in refusal the login cannot go on as asked;
    // with refusal empty no OAuth mechanism was picked, as when a password login is possible.
    for (const auto& c : cases) {
        std::string refusal;
        EXPECT_EQ(OAuthMechanism::choose(c.asked, c.offer, c.password, refusal), c.chosen);
        EXPECT_EQ(refusal, c.refusal);
    }
    // A whole greeting line is given. The bracket directly after the last capability must not
    // become part of its name, and lower or mixed case must be recognised.
    OAuthMechanism::Offer imap;
    imap.noteCapabilities("* OK [CAPABILITY IMAP4rev1 sasl-ir LOGINDISABLED AUTH=OAuthBearer] hi");
    EXPECT_TRUE(imap.listed && imap.oauthBearer && !imap.xoauth2);
    EXPECT_TRUE(imap.initialResponse && imap.loginDisabled);
}

}  // namespace
}  // namespace vandra
