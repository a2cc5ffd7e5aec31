#include "app/WebUrlFetch.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Text.h"
#include "read/MailboxReader.h"
#include "run/Clients.h"
#include "send/UrlAttachment.h"
#include "settings/Settings.h"
#include "webmail/BasicAuth.h"

namespace vandra {

namespace {

// The request's credentials: the form's or the link's, else with "-auth" the
// browser's Basic ones (the send itself reads those later).
void requestCredentials(const Settings& s, SharedString& user, SharedString& password) {
    user = s.user;
    password = s.password;
    if (!user.empty() || !s.auth) return;
    const char* header = std::getenv("HTTP_AUTHORIZATION");
    if (header == nullptr) return;
    std::string_view value(header);
    if (!Text::startsWithNoCase(value, "Basic ")) return;
    value.remove_prefix(6);
    if (value.size() > kCredentialLimit) return;
    splitBasicCredentials(value, user, password);
}

// True when the site's reading server accepts the login.
bool siteAccepts(const Settings& s, Clients& clients, const SharedString& user,
                 const SharedString& password) {
    if (user.empty() || password.empty()) return false;
    MailboxReader& reader =
        s.imapMode ? static_cast<MailboxReader&>(clients.imapReader) : clients.pop3Reader;
    reader.useSsl = s.useSsl;
    reader.useTls = s.useTls;
    const int opened =
        reader.open(s.imapMode ? s.imapHost : s.pop3Host, s.imapMode ? s.imapPort : s.pop3Port)
            .status();
    const int result = opened > 0 ? reader.login(user, password).status() : opened;
    if (opened > 0) {
        static_cast<void>(reader.closeSession());
    } else {
        reader.close();
    }
    return result >= 1;
}

}  // namespace

WebUrlFetch::~WebUrlFetch() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

int WebUrlFetch::run(Settings& s, Clients& clients, const std::string& cgiDirectory,
                     std::ostream& out, std::ostream& err) {
    if (s.webUrls.empty()) return 0;
    SharedString user;
    SharedString password;
    requestCredentials(s, user, password);
    if (!siteAccepts(s, clients, user, password)) {
        for (const SharedString& address : s.webUrls) {
            err << "WARNING: URL '" + Text::printable(address.view()) +
                       "' not fetched: the login was not accepted\n"
                << std::flush;
        }
        return 0;
    }
    // A name from the document's address must not replace a file of the CGI
    // directory (the site file among them): each request has its own folder.
    std::string pattern = cgiDirectory + "/url-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        err << "WARNING: no folder for the URL documents in '" << cgiDirectory << "'" << std::endl;
        return 0;
    }
    folder_ = pattern;
    // The mailbox password is for the mail server, not for the document's.
    const SharedString keptUser = s.user;
    const SharedString keptPassword = s.password;
    s.user = s.password = SharedString();
    int attached = 0;
    for (const SharedString& address : s.webUrls) {
        attached += UrlAttachment::attach(address, SharedString(folder_), s, *clients.currentSender,
                                          out, err);
    }
    s.user = keptUser;
    s.password = keptPassword;
    return attached;
}

}  // namespace vandra
