// CgiRequest: a web-mail request turned into settings, and the first lines of
// its response header.
//
// A run is a web-mail request when its first argument begins with "-cgi".
// The web server hands over an indexed query split at "+" with its %XX
// escapes decoded (and, under some servers, shell metacharacters preceded by
// a backslash). The arguments are joined with "+", "&amp;", "&lt;" and "&gt;"
// are undone, "&" and "?" become blanks and "=" a colon; then each "-name"
// (up to ":", "\" or a blank) takes the value after it (up to "\" or a
// blank), each at most kPartLimit characters, and the first entry of the
// option table whose name test fits applies it. A "-" inside a value begins a
// further option. A "-url:" address is only noted (Settings::webUrls; its
// %XX escapes are its own and stay): the document is fetched for a send whose
// login the site's server accepted (app/WebUrlFetch). An unknown option is
// reported on standard error as
// "NOT MATCHED: " and the name (a line among the header lines would break
// the response).
//
// The CGI directory comes from VANDRA_PATH in the environment, else the
// system temporary directory (TMPDIR, else /tmp); a VANDRA_PATH line of
// vandra.txt overrides both. Every file named by the request ("-file:",
// "-a:", "-get:", the list files) lies in it: a name holding ".." is refused
// with "Attempted path indirection" on standard error, a short
// "Status: 403 Forbidden" page and result 0; a name is always joined below
// the directory, so an absolute name stays inside it too.
//
// Results: 1 for a run that is no web request (nothing done) and for a
// decoded request whose header lines were written ("Location:" when set,
// "Content-Type:", "Pragma: no-cache" without "-html", and the security
// lines of writeSecurityHeaders); 0 for a refused one. Refusals besides the
// path: a POST whose Origin (else Referer) names another site than the
// request's own gets "Status: 403 Forbidden"; a body larger than the limits
// of WebMailSession gets "Status: 413 Request Entity Too Large". Both write a
// whole response.
#pragma once

#include <iosfwd>
#include <string_view>

#include "base/SharedString.h"
#include "send/UrlEscape.h"
#include "webmail/CgiSiteFile.h"

namespace vandra {

class Clients;
class Settings;

inline constexpr int kPartLimit = 255;

int decodeCgiRequest(Settings& settings, Clients& clients, int argc, char** argv,
                     const CgiSiteFile& siteFile, std::ostream& out, std::ostream& err);

// The content type of a downloaded attachment, by the name's last ".".
SharedString downloadContentType(const SharedString& name);

// Content-Security-Policy (no scripts; a download is also sandboxed),
// Referrer-Policy, Cache-Control and X-Content-Type-Options, each ended by
// "\r\n".
void writeSecurityHeaders(std::ostream& out, bool download);

// True for a path of this site ("/cgi-bin/vandra?..."), which is all that
// "-redirect:" may name: no scheme, no "//host", no backslash, no control.
bool isSitePath(std::string_view target);

// True when a POST comes from the request's own site (or names no origin).
bool postFromOwnSite();

}  // namespace vandra
