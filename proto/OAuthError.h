// OAuthError: the words of a server's error challenge to an OAuth login.
//
// A server that refuses a token answers the client's first message with a
// challenge: base64 of a JSON object (RFC 7628 section 3.2.2), such as
//   {"status":"invalid_token","scope":"example_scope",
//    "openid-configuration":"https://example.com/.well-known/openid-configuration"}
// describe decodes it into one line for the user: the members with a
// string, number, true, false or null value, as "name value", in the
// object's order, joined by ", " ("status invalid_token, scope
// example_scope, ..."); members with an object or array value are left out.
// A challenge that is no such object is shown as its decoded text; an empty
// one gives "". The result is printable (control characters as "?") and
// bounded: at most kMemberLimit members, each name and value cut at
// kValueLimit bytes, the whole at kTextLimit bytes; the decoded challenge is
// read no further than kChallengeLimit bytes, and nesting no deeper than
// kDepthLimit levels (a deeper value ends the reading).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandra {

class OAuthError {
public:
    static constexpr std::size_t kChallengeLimit = 16384;
    static constexpr std::size_t kMemberLimit = 16;
    static constexpr std::size_t kValueLimit = 200;
    static constexpr std::size_t kTextLimit = 1000;
    static constexpr int kDepthLimit = 32;

    static std::string describe(std::string_view base64Challenge);
    // The decoded bytes of base64 text (characters outside the alphabet skipped).
    static std::string decodeBase64(std::string_view text, std::size_t limit);
};

}  // namespace vandra
