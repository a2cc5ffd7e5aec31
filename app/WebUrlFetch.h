// WebUrlFetch: the "-url:" documents of a web-mail send, fetched only once
// the site's mail server has accepted the request's credentials.
//
// The request decoder only notes the addresses (Settings::webUrls); nothing
// is fetched while a request is parsed, for an anonymous request, or for one
// that is no send. run() logs in to the site's reading server (IMAP in IMAP
// mode, else POP3) with the request's user and password (with "-auth" from
// the browser's Basic credentials); when that login is accepted, each
// document is fetched, with the run's time and size limits, into a private
// folder (mode 0700) made for this request below the CGI directory, and
// attached to the current sender. The mailbox credentials are never sent to
// the document's server. Without an accepted login one warning line per
// address goes to the error stream and nothing is fetched; a fetch that
// fails gives the warning of UrlAttachment and attaches nothing. The folder
// and its files are removed when the object goes, after the send.
//
// Result of run(): the number of documents attached.
#pragma once

#include <iosfwd>
#include <string>

namespace vandra {

class Clients;
class Settings;

class WebUrlFetch {
public:
    WebUrlFetch() = default;
    ~WebUrlFetch();
    WebUrlFetch(const WebUrlFetch&) = delete;
    WebUrlFetch& operator=(const WebUrlFetch&) = delete;

    int run(Settings& settings, Clients& clients, const std::string& cgiDirectory,
            std::ostream& out, std::ostream& err);

private:
    std::string folder_;
};

}  // namespace vandra
