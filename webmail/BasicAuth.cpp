/*
 * Turns the Authorization header that the web server passes in the environment into the mail user
 * and password, or writes a complete refusal. checkBasicAuth takes the header's second word with
 * credentialWord, and splitBasicCredentials decodes and divides it. The results stay in local
 * copies until the last check has passed, so a refused request leaves the settings as they were. A
 * refusal goes through respond, whose 0 is also the caller's result.
 */
#include "webmail/BasicAuth.h"

#include <strings.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "codec/Base64Decoder.h"
#include "codec/MemoryOutputStream.h"
#include "settings/Settings.h"

namespace vandra {

namespace {

constexpr const char* kBlankPage =
    "<html><head><title>&nbsp;</title></head><body>&nbsp;</body></html>";

int respond(std::ostream& out, const char* status, bool challenge) {
    out << "Status: " << status << "\r\n";
    if (challenge) out << "WWW-Authenticate: Basic realm=\"" << kRealm << "\"\r\n";
    out << "\r\n" << kBlankPage << std::flush;
    return 0;
}

std::string decodeBase64(std::string_view encoded) {
    MemoryOutputStream decoded;
    Base64Decoder decoder(decoded);
    decoder.write(encoded.data(), static_cast<int>(encoded.size()));
    decoder.finish();
    return std::string(decoded.view());
}

// The second blank-separated word of the header value.
std::string_view credentialWord(std::string_view header) {
    const auto skipBlanks = [&] {
        while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
            header.remove_prefix(1);
    };
    skipBlanks();
    while (!header.empty() && header.front() != ' ' && header.front() != '\t')
        header.remove_prefix(1);
    skipBlanks();
    std::size_t end = 0;
    while (end < header.size() && header[end] != ' ' && header[end] != '\t') ++end;
    // "Basic Ym9iOng=" yields "Ym9iOng=", which decodes to "bob:x". A header of one word yields an
    // empty view, which has no colon and so ends as a 400.
    return header.substr(0, std::min(end, kCredentialLimit));
}

}  // namespace

int splitBasicCredentials(std::string_view encoded, SharedString& user, SharedString& password) {
    const std::string decoded = decodeBase64(encoded);
    const std::string_view line = std::string_view(decoded).substr(0, decoded.find('\n'));
    // A later colon belongs to the password: "bob:a:b" gives the user "bob" and the password
    // "a:b".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 0;
    user = SharedString(line.substr(0, colon));
    password = SharedString(line.substr(colon + 1));
    return 1;
}

int checkBasicAuth(Settings& settings, std::ostream& out) {
    const char* type = std::getenv("AUTH_TYPE");
    // An unset AUTH_TYPE passes; only a different named type is refused.
    if (type != nullptr && strcasecmp(type, "Basic") != 0) {
        return respond(out, "403 UNSUPPORTED AUTHENTICATION TYPE", false);
    }
    const char* header = std::getenv("HTTP_AUTHORIZATION");
    if (header == nullptr) return respond(out, "401 AUTHORIZATION NEEDED", true);
    SharedString user = settings.user;
    SharedString password = settings.password;
    if (!splitBasicCredentials(credentialWord(header), user, password)) {
        return respond(out, "400 BAD REQUEST", false);
    }
    // Tested after the split, so a logout without a header or with malformed credentials gets the
    // earlier responses instead.
    if (settings.logout) return respond(out, "401 ACCESS DENIED", true);
    settings.user = user;
    settings.password = password;
    return 1;
}

}  // namespace vandra
