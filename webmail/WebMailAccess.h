// WebMailAccess: who a web-mail request acts for, and whether it may change
// anything.
//
// Password mode keeps no state on the server: the login form posts the user
// name and password once (loginPost), the web mail checks them with the
// mail server and hands the browser a SealedCookie; later requests carry only
// that cookie. takeCookie() fills the credentials from it when the request
// names none (and there is no Basic authentication); a cookie that does not
// open (forged, changed, expired) leaves them empty and marks the session,
// so that the login page is shown again.
//
// Changes (delete, undelete, purge, move, copy, folder creation and removal,
// sending) happen only for a POST that carries the user's FormToken: a mail
// may make the browser fetch or post to the web mail, but it cannot know the
// token. formAccepted() says whether this request is such a POST; token()
// is the value the pages put into their forms (empty without a site key,
// which then accepts nothing).
#pragma once

#include <string>

#include "settings/Settings.h"
#include "webmail/WebMailSession.h"

namespace vandra {

class WebMailAccess {
public:
    static void takeCookie(Settings& settings, WebMailSession& session);
    [[nodiscard]] static bool formAccepted(const Settings& settings, WebMailSession& session);
    static std::string token(const Settings& settings, WebMailSession& session);
    // The Set-Cookie line of a login for the settings' credentials, or empty.
    static std::string loginCookieLine(const Settings& settings, WebMailSession& session);
    static std::string logoutCookieLine(const Settings& settings);
    // The request came over HTTPS.
    static bool secure();
    static bool isPost();
};

}  // namespace vandra
