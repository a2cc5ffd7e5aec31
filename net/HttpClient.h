// HttpClient: fetches one URL over HTTP/1.0 (RFC 1945), or over TLS for
// "https" (RFC 2818), into a local file.
//
// fetch parses the URL, connects directly or through a proxy, sends a GET (or
// a POST of the form data) with Host, Referer, Basic authorization (RFC 7617)
// and the stored cookies, reads the response header (status, dates, content
// type and length, cookies, redirection) and streams the body into the file,
// reporting progress through the overridable progress hook. A 302 is followed
// (at most kRedirectLimit times in a row), a 401 is retried once with the
// credentials. "https" goes through the connection's TLS layer: the server is
// verified against the system's CA store and by the URL's host name, and a
// failure never falls back to plain HTTP; through a proxy an https URL is
// tunnelled with CONNECT, so the proxy never sees the request.
//
// Results: fetch returns 1 when the final status was 2xx and the whole body
// arrived (the file is then in place), 0 for any other status (nothing is
// written to the file); statusText() then holds the server's status line
// without its version ("200 OK"). -1 on failure; statusText() then reads "500 PARSE
// ERROR", "500 %s UNSUPPORTED PROTOCOL", or "500 host:port REASON" with the
// reasons CONNECTION FAILED, ENABLE SSL FAILED, WRITE FAILED, WRITE FORM DATA
// FAILED, CANCELLED, TEMPORARY FILE FAILURE, BODY INCOMPLETE (the server
// closed or fell silent before the Content-Length was reached), HEADER TOO
// LARGE, UNSAFE REQUEST VALUE (a URL, referrer, user or password with CR, LF or
// NUL, which would change the request), and "500 %s TOO MANY REDIRECTS" or
// "500 %s PARSE LOCATION FAILED" with the URL or location.
//
// Files: the body is written under a temporary name next to the target
// (mkstemp) and renamed onto it only when the fetch succeeded; otherwise the
// temporary file is removed and the target stays as it was.
//
// Safety: the credentials go only to the scheme, host and port of the first
// URL (a redirect to another port of the same host, or from https to http,
// drops them), a cookie is kept only for the host that set it or a domain of
// that host, and is sent only to that host or its subdomains; an IP address
// has no domains, so its cookies go to that address alone. Cookie values with
// control characters are dropped. The
// Authorization header appears as "Basic *****" in the trace and the
// transcript.
//
// Limits: a header line keeps at most kHeaderLineLimit bytes (the rest of a
// longer one is dropped), the header block at most kHeaderBlockLimit bytes in
// all; each wait for the response header and the body ends after the
// client's silence limit (300 seconds, or fewer with VANDRA_WAIT_LIMIT); the
// request header is at most kRequestLimit bytes; at most kCookieLimit cookies
// are kept. A whole fetch, redirections included, ends after its time limit
// ("500 host:port TIME LIMIT") and a body larger than the size limit ends it
// too ("500 host:port TOO LARGE", before any byte when the Content-Length
// says so); either way nothing is written. setLimits sets both
// (kDefaultTimeLimit seconds and kDefaultSizeLimit bytes until then).
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/SharedString.h"
#include "net/Connection.h"

namespace vandra {

struct HttpCookie {
    SharedString domain;
    SharedString nameValue;
    SharedString path;
    SharedString expires;
};

// The parts of a URL as parseUrl splits it.
struct UrlParts {
    SharedString scheme;
    SharedString host;
    SharedString port;
    SharedString path;
    SharedString fragment;
};

class HttpClient {
public:
    static constexpr int kHeaderLineLimit = 8191;
    static constexpr int kHeaderBlockLimit = 64 * 1024;
    static constexpr int kRequestLimit = 8192;
    static constexpr int kRedirectLimit = 10;
    static constexpr int kCookieLimit = 100;
    static constexpr int kSilenceLimit = 300;
    // The largest piece of body read and written at once.
    static constexpr int kBodyBlock = 64 * 1024;
    static constexpr std::int64_t kUnknownLength = 2147483647;
    static constexpr int kDefaultTimeLimit = 300;
    static constexpr std::int64_t kDefaultSizeLimit = 64LL * 1024 * 1024;

    HttpClient();
    virtual ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called before the transfer (0, -1) and while the body arrives; secondsLeft
    // is -1 while it cannot be estimated. 0 cancels the fetch.
    virtual int progress(int percent, int secondsLeft);
    // Called right after connecting: TLS for "https", nothing for "http".
    // Nonzero when the connection may be used.
    virtual int startSecureLayer(const SharedString& scheme);

    void setProxy(const SharedString& host, const SharedString& port);
    void setCredentials(const SharedString& user, const SharedString& password);
    void setReferrer(const SharedString& referrer) { referrer_ = referrer; }
    void setFormData(const SharedString& data) { formData_ = data; }
    void setTrace(bool on) { trace_ = on; }
    // Where the trace goes (the error stream by default).
    void setTraceStream(std::ostream& stream) { traceStream_ = &stream; }
    // A client certificate (PEM file) and the TLS security level for "https".
    void setClientCertificate(const SharedString& path) { connection_.setClientCertificate(path); }
    void setSecurityLevel(int level) { connection_.setSecurityLevel(level); }
    // The time limit of a whole fetch in seconds and the largest body in
    // bytes; a value below 1 keeps the default.
    void setLimits(int seconds, std::int64_t bytes) {
        timeLimit_ = seconds > 0 ? seconds : kDefaultTimeLimit;
        sizeLimit_ = bytes > 0 ? bytes : kDefaultSizeLimit;
    }

    int fetch(const SharedString& url, const SharedString& file, int post);

    // 0 for an empty URL (all parts empty), else 1.
    static int parseUrl(const SharedString& url, SharedString& scheme, SharedString& host,
                        SharedString& port, SharedString& path, SharedString& fragment);
    static int parseUrl(const SharedString& url, UrlParts& parts) {
        return parseUrl(url, parts.scheme, parts.host, parts.port, parts.path, parts.fragment);
    }
    // The URL a Location value leads to from a page of scheme://host:port:
    // an absolute http or https location as it stands, anything else against
    // the server root ("../" steps cannot climb above it).
    static SharedString redirectTarget(const SharedString& location, const SharedString& scheme,
                                       const SharedString& host, const SharedString& port);

    int statusCode() const { return statusCode_; }
    const SharedString& statusText() const { return statusText_; }
    const SharedString& lastModified() const { return lastModified_; }
    const SharedString& expires() const { return expires_; }
    const SharedString& contentType() const { return contentType_; }
    const SharedString& location() const { return location_; }
    const SharedString& transcript() const { return transcript_; }
    const std::vector<HttpCookie>& cookies() const { return cookies_; }
    std::int64_t bytesReceived() const { return bytesReceived_; }
    bool authorizing() const { return authorize_; }
    Connection& connection() { return connection_; }

    // Reads the response header from the connection into the response fields
    // and the transcript (public so that the header reader can be exercised on
    // its own). 1 when the header ended, -1 when cancelled or failed (status
    // text set), -2 when the header block outgrew its limit, -3 when the
    // fetch's time limit passed.
    int readResponseHeader(const SharedString& requestHost);
    // Interprets one response header line (line end removed).
    void interpretHeaderLine(std::string_view line, const SharedString& requestHost);
    std::int64_t contentLength() const { return contentLength_; }

private:
    int fetchOnce(const SharedString& url, const SharedString& file, int post, int redirects);
    int fail(const SharedString& text);
    int failAt(const SharedString& host, const SharedString& port, const char* reason);
    int openTunnel(const SharedString& host, const SharedString& port);
    SharedString buildRequest(const UrlParts& url, bool post, bool viaProxy) const;
    int readBody(int fd, const SharedString& host, const SharedString& port);
    void storeCookie(std::string_view value, const SharedString& requestHost);
    void traceLine(std::string_view text);
    int silenceLimit() const;
    bool pastDeadline() const;
    bool sendsCredentialsTo(const UrlParts& url) const;

    Connection connection_;
    int statusCode_ = 0;
    SharedString lastModified_;
    SharedString expires_;
    SharedString contentType_{"text/html"};
    SharedString location_;
    SharedString proxyHost_;
    SharedString proxyPort_;
    SharedString referrer_;
    SharedString credentials_;
    // Where the credentials were given for: the first URL's scheme, host and
    // port (the scheme's own when it names none).
    SharedString credentialsScheme_;
    SharedString credentialsHost_;
    SharedString credentialsPort_;
    bool credentialsUnsafe_ = false;
    SharedString formData_;
    SharedString userAgent_{"User-Agent: Torlevan-LIB\r\n"};
    SharedString transcript_;
    std::vector<HttpCookie> cookies_;
    SharedString statusText_;
    std::int64_t bytesReceived_ = 0;
    std::int64_t contentLength_ = kUnknownLength;
    bool trace_ = false;
    bool authorize_ = false;
    bool responseOk_ = true;
    int timeLimit_ = kDefaultTimeLimit;
    std::int64_t sizeLimit_ = kDefaultSizeLimit;
    // When the fetch, with all its redirections, must have ended.
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::ostream* traceStream_;
    // The host a secure layer must verify (the URL's, also through a tunnel).
    SharedString secureHost_;
};

}  // namespace vandra
