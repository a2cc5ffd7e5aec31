// BasicAuth: the mailbox credentials taken from the browser's HTTP Basic
// authentication ("-auth", RFC 7617).
//
// checkBasicAuth runs after the first header lines and before the empty line
// that ends the header block. It returns 1 after filling "-user:" and
// "-pass:" from HTTP_AUTHORIZATION, or 0 after writing one of the responses
// (a "Status: " line, the empty line, a blank page): 403 for an AUTH_TYPE
// other than Basic (case ignored), 401 "AUTHORIZATION NEEDED" without
// credentials, 400 for credentials without a colon, 401 "ACCESS DENIED" with
// "-logout". Each 401 carries WWW-Authenticate with the realm kRealm, so that
// the browser asks for the credentials (or, after a logout, forgets them).
// The mail server's login decides whether they are right.
//
// splitBasicCredentials decodes the base64 word (characters outside the
// alphabet are skipped), keeps its first line (up to "\n") and splits it at
// the first ":"; it returns 0 and leaves both outputs alone without a colon.
// The word is at most kCredentialLimit characters.
#pragma once

#include <iosfwd>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class Settings;

inline constexpr const char* kRealm = "vandra web mail";
inline constexpr std::size_t kCredentialLimit = 1023;

int checkBasicAuth(Settings& settings, std::ostream& out);
int splitBasicCredentials(std::string_view encoded, SharedString& user, SharedString& password);

}  // namespace vandra
