/*
 * Answers from the CGI environment, the settings and the session's site key who a request acts for
 * and whether it may change anything. Nothing is kept here between calls: takeCookie() writes its
 * result into the settings and session, and the token functions read the user name from there, so
 * it has to run before them when the login comes from a cookie.
 */
#include "webmail/WebMailAccess.h"

#include <strings.h>

#include <cstdlib>
#include <ctime>

#include "webmail/FormToken.h"
#include "webmail/SealedCookie.h"

namespace vandra {

bool WebMailAccess::secure() {
    const char* https = std::getenv("HTTPS");
    return https != nullptr && strcasecmp(https, "on") == 0;
}

bool WebMailAccess::isPost() {
    const char* method = std::getenv("REQUEST_METHOD");
    return method != nullptr && strcasecmp(method, "POST") == 0;
}

void WebMailAccess::takeCookie(Settings& s, WebMailSession& session) {
    // Even a user name alone keeps the cookie out, so its password is never paired with another
    // login's name.
    if (s.auth || session.loginPost || !s.user.empty() || !s.password.empty()) return;
    const char* header = std::getenv("HTTP_COOKIE");
    if (header == nullptr) return;
    const std::string_view sealed = SealedCookie::cookieValue(header);
    if (sealed.empty()) return;
    const SiteKey* key = session.siteKey();
    // A missing site key ends like a cookie that does not open: refused, with the credentials left
    // empty.
    const auto credentials =
        key != nullptr ? SealedCookie(*key).open(sealed, std::time(nullptr)) : std::nullopt;
    if (!credentials) {
        session.cookie = WebMailSession::Cookie::refused;
        return;
    }
    session.cookie = WebMailSession::Cookie::opened;
    s.user = credentials->user;
    s.password = credentials->password;
}

bool WebMailAccess::formAccepted(const Settings& s, WebMailSession& session) {
    // The token is tied to the user name, so a request without one has nothing to be checked
    // against.
    if (!isPost() || s.user.empty()) return false;
    const SiteKey* key = session.siteKey();
    return key != nullptr &&
           FormToken(*key, s.user.view()).accepts(session.formToken, std::time(nullptr));
}

std::string WebMailAccess::token(const Settings& s, WebMailSession& session) {
    const SiteKey* key = session.siteKey();
    if (key == nullptr || s.user.empty()) return {};
    return FormToken(*key, s.user.view()).make(std::time(nullptr));
}

std::string WebMailAccess::loginCookieLine(const Settings& s, WebMailSession& session) {
    const SiteKey* key = session.siteKey();
    if (key == nullptr) return {};
    const std::string sealed = SealedCookie(*key).seal({s.user, s.password}, std::time(nullptr));
    return sealed.empty() ? std::string()
                          : SealedCookie::setCookieLine(sealed, secure(), s.scriptPath.view());
}

std::string WebMailAccess::logoutCookieLine(const Settings& s) {
    return SealedCookie::clearCookieLine(secure(), s.scriptPath.view());
}

}  // namespace vandra
