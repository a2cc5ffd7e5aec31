/*
 * Fetches a document by HTTP/1.0 into a file, over plain TCP or TLS, directly or through a proxy.
 * fetch fixes the deadline and the one origin that may see the credentials; fetchOnce then runs a
 * single request (connect, tunnel, TLS, send, header, body) and calls itself for a redirection or
 * to answer a 401. The header lines fill the status, length, location and cookie members, and
 * these decide whether readBody runs and what follows. The body goes to a temporary file that
 * takes the target's name once it is complete. Failures pass through fail, which keeps the text,
 * closes the connection and gives -1.
 */
#include "net/HttpClient.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>

#include "base/Text.h"

namespace vandra {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMaskedCredentials = "*****";
// The longest value kept from a header line, as the response fields hold it.
constexpr std::size_t kValueLimit = 4095;

std::int64_t secondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

// The value of "Name: value": after the first colon and the white space
// behind it, up to CR or LF, at most kValueLimit bytes.
std::string_view headerValue(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && Text::isSpace(value.front())) value.remove_prefix(1);
    value = value.substr(0, value.find_first_of("\r\n"));
    return value.substr(0, kValueLimit);
}

// The attribute value after "name=" in a Set-Cookie's attribute text, up to
// the next ';' (case-insensitive name); empty when absent.
std::string_view cookieAttribute(std::string_view attributes, std::string_view name) {
    // The loop bound keeps a text shorter than the name from being searched at all. From ";
    // Path=/a ; Secure" the name "path=" yields "/a", since the blank before the semicolon is
    // dropped.
    for (std::size_t at = 0; at + name.size() <= attributes.size(); ++at) {
        if (!Text::startsWithNoCase(attributes.substr(at), name)) continue;
        std::string_view value = attributes.substr(at + name.size());
        value = value.substr(0, value.find_first_of(";\r\n"));
        while (!value.empty() && Text::isBlank(value.back())) value.remove_suffix(1);
        return value.substr(0, kValueLimit);
    }
    return {};
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return suffix.size() <= text.size() &&
           Text::equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// An IPv4 address in dotted form, or an IPv6 one (the only hosts with a
// colon): neither has parent domains.
bool isIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos || Text::startsWith(host, "[")) return true;
    if (host.empty()) return false;
    // Digits and dots alone are enough, so a shortened form such as "127.1" also counts as an
    // address.
    for (const char c : host) {
        if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A host belongs to a cookie domain when it is the domain or one of its
// subdomains: "example.test" covers "www.example.test", not "badexample.test".
// An address is only itself: "0.0.1" does not cover 127.0.0.1.
bool hostInDomain(std::string_view host, std::string_view domain) {
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain.empty()) return false;
    if (Text::equalsNoCase(host, domain)) return true;
    if (isIpAddress(host)) return false;
    // The longer size is tested first so that the index cannot wrap. For "badexample.test" and
    // "example.test" it is 15 - 12 - 1 = 2, a "d" and no dot, so the host is refused.
    return host.size() > domain.size() && endsWithNoCase(host, domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool isScheme(const SharedString& scheme, std::string_view name) {
    return Text::equalsNoCase(scheme.view(), name);
}

SharedString portOrDefault(const SharedString& scheme, const SharedString& port) {
    if (!port.empty()) return port;
    return isScheme(scheme, "https") ? "443" : "80";
}

SharedString base64(std::string_view bytes) {
    // Three bytes become four characters, rounded up, plus one byte for the NUL that
    // EVP_EncodeBlock appends: 5 input bytes need 8 + 1. The returned length leaves the NUL out,
    // and the resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return SharedString(out);
}

bool writeAll(int fd, const char* data, int length) {
    while (length > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest; a call
        // interrupted by a signal is repeated.
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(length));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<int>(written);
    }
    return true;
}

// The temporary file a body goes to before it may take the target's name.
class PartialFile {
public:
    explicit PartialFile(const SharedString& target) {
        // Without a target the descriptor stays -1, which fetchOnce reports as a temporary file
        // failure.
        if (target.empty()) return;
        // The file lies beside the target, so that the later rename stays within one directory and
        // replaces the target in one step. mkstemp writes the chosen name back into name_.
        name_ = target.str() + ".XXXXXX";
        fd_ = ::mkstemp(name_.data());
        if (fd_ < 0) name_.clear();
    }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        // name_ is still set unless keepAs succeeded, so an abandoned or half-written body is
        // removed here.
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int fd() const { return fd_; }
    // Closes the file and gives it the target's name; false when that failed.
    bool keepAs(const SharedString& target) {
        // Closed before the rename, because close can still report a failed write. The descriptor
        // is given up in either case, so that the destructor does not close a number that may by
        // then belong to another file.
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        if (!closed || std::rename(name_.c_str(), target.text()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    std::string name_;
    int fd_ = -1;
};

}  // namespace

HttpClient::HttpClient() : connection_(0, '\n'), traceStream_(&std::cerr) {
    // The client's own silence limit also bounds every send and the handshake.
    connection_.setTimeout(Connection::startingTimeout(kSilenceLimit));
}

HttpClient::~HttpClient() = default;

// Receives the percentage done and the seconds left, -1 when unknown. During a fetch a result of 0
// cancels it; this one lets it run. The closing call with 100 and 0 has its result ignored.
int HttpClient::progress(int, int) {
    return 1;
}

int HttpClient::startSecureLayer(const SharedString& scheme) {
    if (!isScheme(scheme, "https")) return 1;
    // Uses secureHost_, so that must hold the server's name before this call, also when the
    // connection runs through a proxy.
    const int result = connection_.startTls(secureHost_);
    if (result != 1 && trace_) traceLine("TLS failed: " + connection_.lastTlsError().str());
    return result == 1 ? 1 : 0;
}

void HttpClient::setProxy(const SharedString& host, const SharedString& port) {
    proxyHost_ = host;
    proxyPort_ = port;
}

void HttpClient::setCredentials(const SharedString& user, const SharedString& password) {
    // Judged on the plain values, since a line break can no longer be seen after the encoding. The
    // setter only notes it; fetchOnce refuses the request.
    credentialsUnsafe_ = !Text::isLineSafe(user.view()) || !Text::isLineSafe(password.view());
    credentials_ = base64(user.str() + ":" + password.str());
}

int HttpClient::parseUrl(const SharedString& url, SharedString& scheme, SharedString& host,
                         SharedString& port, SharedString& path, SharedString& fragment) {
    scheme = host = port = path = fragment = SharedString();
    if (url.empty()) return 0;
    std::string_view rest = url.view();
    // A colon ends a scheme only when it comes before any "#", "/" or "?", so "/wiki/File:a.png"
    // has none.
    const std::size_t mark = rest.find_first_of("#/:?");
    if (mark != std::string_view::npos && rest[mark] == ':') {
        scheme = rest.substr(0, mark);
        rest.remove_prefix(mark + 1);
    }
    std::string_view pathAndFragment;
    if (Text::startsWith(rest, "//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        // A colon belongs to the authority only before the first "/": one in
        // the path ("/wiki/File:a.png") is part of the path.
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        } else {
            host = authority;
        }
        if (slash != std::string_view::npos) pathAndFragment = rest.substr(slash + 1);
    } else {
        pathAndFragment = Text::startsWith(rest, "/") ? rest.substr(1) : rest;
    }
    const std::size_t hash = pathAndFragment.find('#');
    path = pathAndFragment.substr(0, hash);
    if (hash != std::string_view::npos) fragment = pathAndFragment.substr(hash + 1);
    return 1;
}

SharedString HttpClient::redirectTarget(const SharedString& location, const SharedString& scheme,
                                        const SharedString& host, const SharedString& port) {
    std::string_view rest = location.view();
    if (Text::startsWithNoCase(rest, "http:") || Text::startsWithNoCase(rest, "https:")) {
        return location;
    }
    std::string base = scheme.str() + "://" + host.str() + ":" + port.str();
    if (!Text::startsWith(rest, "/")) {
        base += '/';
        while (Text::startsWith(rest, "../")) {
            rest.remove_prefix(2);
            // Cut before the last "/", but never into the server part.
            const std::size_t slash = base.rfind('/');
            const std::size_t root = base.find("://") + 3;
            if (slash != std::string::npos && slash >= root) base.resize(slash);
        }
    }
    // Further steps up stay at the root: servers refuse a path above it.
    if (base.back() != '/') {
        while (Text::startsWith(rest, "/../")) rest.remove_prefix(3);
    }
    return SharedString(base + std::string(rest));
}

// Gives 1 when the file was written, 0 when the server's answer was not a document to keep, and -1
// after a failure. The parse result is not tested here because fetchOnce parses the URL again and
// reports it.
int HttpClient::fetch(const SharedString& url, const SharedString& file, int post) {
    UrlParts parts;
    parseUrl(url, parts);
    // Taken from the caller's URL and not from later ones, so a redirection cannot move the
    // credentials to another origin.
    credentialsScheme_ = parts.scheme;
    credentialsHost_ = parts.host;
    credentialsPort_ = portOrDefault(parts.scheme, parts.port);
    // Set once for the whole fetch, so redirections and the repeat after a 401 share one time
    // limit.
    deadline_ = Clock::now() + std::chrono::seconds(timeLimit_);
    return fetchOnce(url, file, post, 0);
}

bool HttpClient::pastDeadline() const {
    return Clock::now() >= deadline_;
}

bool HttpClient::sendsCredentialsTo(const UrlParts& url) const {
    // Another port of the same host may be another service, and https
    // followed by http would show them to the network.
    return !credentials_.empty() &&
           Text::equalsNoCase(url.scheme.view(), credentialsScheme_.view()) &&
           Text::equalsNoCase(url.host.view(), credentialsHost_.view()) &&
           portOrDefault(url.scheme, url.port) == credentialsPort_;
}

int HttpClient::fail(const SharedString& text) {
    statusText_ = text;
    if (trace_) traceLine(text.view());
    connection_.close();
    return -1;
}

int HttpClient::failAt(const SharedString& host, const SharedString& port, const char* reason) {
    return fail("500 " + host.str() + ":" + port.str() + " " + reason);
}

int HttpClient::silenceLimit() const {
    const int limit = connection_.timeout();
    // A negative timeout of the connection gives no limit to count against, so the client's own is
    // used.
    return limit < 0 ? kSilenceLimit : limit;
}

void HttpClient::traceLine(std::string_view text) {
    *traceStream_ << Text::printable(text) << std::endl;
}

int HttpClient::fetchOnce(const SharedString& url, const SharedString& file, int post,
                          int redirects) {
    UrlParts parts;
    // A line break in the URL would end the request line early and add header lines of its own, so
    // it is refused before anything is built.
    if (parseUrl(url, parts) == 0 || !Text::isLineSafe(url.view())) {
        return fail("500 PARSE ERROR");
    }
    if (!isScheme(parts.scheme, "http") && !isScheme(parts.scheme, "https")) {
        return fail("500 " + parts.scheme.str() + " UNSUPPORTED PROTOCOL");
    }
    // What an earlier request left is cleared, so after a redirection these members describe the
    // last request. responseOk_ has to start as true because the header lines only ever clear it,
    // and an old location_ would be followed again.
    transcript_ = SharedString();
    bytesReceived_ = 0;
    statusText_ = "404 NOT FOUND";
    statusCode_ = 0;
    responseOk_ = true;
    location_ = SharedString();
    // Filled in here because the Host line and the redirection base built later expect an explicit
    // port.
    if (parts.port.empty()) parts.port = isScheme(parts.scheme, "https") ? "443" : "80";
    if (trace_) {
        traceLine("URL fetch " + parts.scheme.str() + "://" + parts.host.str() + ":" +
                  parts.port.str() + "/" + parts.path.str());
    }

    const bool viaProxy = !proxyHost_.empty();
    // These name the peer actually connected to, and so appear in the failure texts; parts keeps
    // naming the server itself.
    const SharedString& host = viaProxy ? proxyHost_ : parts.host;
    const SharedString& port = viaProxy ? proxyPort_ : parts.port;
    if (progress(0, -1) == 0) return failAt(host, port, "CANCELLED");
    if (pastDeadline()) return failAt(host, port, "TIME LIMIT");
    if (connection_.connect(host, port) != 1) return failAt(host, port, "CONNECTION FAILED");
    if (trace_) traceLine("Connected to '" + host.str() + ":" + port.str() + "'");

    // An https URL through a proxy goes through a tunnel, so that TLS runs
    // with the server itself and the proxy sees no request.
    const bool tunnel = viaProxy && isScheme(parts.scheme, "https");
    // openTunnel has already recorded its failure and closed the connection.
    if (tunnel && openTunnel(parts.host, parts.port) != 1) return -1;
    secureHost_ = parts.host;
    if (startSecureLayer(parts.scheme) == 0) return failAt(host, port, "ENABLE SSL FAILED");
    if (trace_) traceLine("post connect");
    if (progress(0, -1) == 0) return failAt(host, port, "CANCELLED");

    if (!Text::isLineSafe(referrer_.view()) || credentialsUnsafe_) {
        return failAt(host, port, "UNSAFE REQUEST VALUE");
    }
    const bool absoluteForm = viaProxy && !tunnel;
    const SharedString request = buildRequest(parts, post != 0, absoluteForm);
    if (request.length() > kRequestLimit) return failAt(host, port, "WRITE FAILED");
    // Must stay the same condition as in buildRequest: if they differed, the credentials could
    // reach the transcript and the trace unmasked.
    const bool sendCredentials = authorize_ && sendsCredentialsTo(parts);
    const SharedString shown =
        sendCredentials ? request.replacedAll(credentials_.text(), kMaskedCredentials.data())
                        : request;
    transcript_ += shown;
    if (connection_.send(request.text(), request.length()) != request.length() ||
        connection_.flush() != 1) {
        return failAt(host, port, "WRITE FAILED");
    }
    if (trace_) *traceStream_ << shown << std::flush;
    // The form data follows the header as a separate send and enters neither the transcript nor
    // the trace.
    if (post != 0 && !formData_.empty() &&
        (connection_.send(formData_.text(), formData_.length()) != formData_.length() ||
         connection_.flush() != 1)) {
        return failAt(host, port, "WRITE FORM DATA FAILED");
    }

    const int header = readResponseHeader(parts.host);
    if (header == -2) return failAt(host, port, "HEADER TOO LARGE");
    if (header == -3) return failAt(host, port, "TIME LIMIT");
    // The remaining result, -1, covers a lost connection and a server silent for too long as well
    // as a cancelled wait.
    if (header != 1) return failAt(host, port, "CANCELLED");

    // Only a document that will be kept needs its body: a redirection, a
    // challenge or an error page is never written.
    const bool keep = statusCode_ >= 200 && statusCode_ <= 299 && responseOk_;
    if (keep) {
        // Lives to the end of this block, so each return before keepAs succeeds removes the
        // temporary file and leaves an existing target as it was.
        PartialFile partial(file);
        if (partial.fd() < 0) return failAt(host, port, "TEMPORARY FILE FAILURE");
        const int body = readBody(partial.fd(), host, port);
        if (body != 1) return body;
        if (!partial.keepAs(file)) return failAt(host, port, "TEMPORARY FILE FAILURE");
    }
    connection_.close();
    if (trace_) traceLine("Disconnected");
    progress(100, 0);

    if (statusCode_ == 302 && !location_.empty()) {
        if (redirects + 1 > kRedirectLimit) return fail("500 " + url.str() + " TOO MANY REDIRECTS");
        const SharedString next = redirectTarget(location_, parts.scheme, parts.host, parts.port);
        if (trace_) traceLine("Redirect to '" + location_.str() + "' (" + next.str() + ")");
        UrlParts nextParts;
        if (parseUrl(next, nextParts) == 0) {
            statusText_ = "500 " + location_.str() + " PARSE LOCATION FAILED";
            return 0;
        }
        // The new request is a GET even after a POST, so the form data is not sent on to the new
        // address.
        return fetchOnce(next, file, 0, redirects + 1);
    }
    // The first request goes out without credentials until a server asks for them. Setting
    // authorize_ allows a single repeat: a second 401 finds it set and ends the fetch with 0. The
    // repeat keeps post, so a form is sent again.
    if (statusCode_ == 401 && !authorize_ && sendsCredentialsTo(parts)) {
        authorize_ = true;
        return fetchOnce(url, file, post, redirects);
    }
    return keep ? 1 : 0;
}

int HttpClient::openTunnel(const SharedString& host, const SharedString& port) {
    const std::string target = host.str() + ":" + port.str();
    // userAgent_ is inserted as a whole header line and has to bring its own line end; the last CR
    // LF then makes the empty line that ends the request.
    const std::string request =
        "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n" + userAgent_.str() + "\r\n";
    if (!Text::isLineSafe(host.view()) || !Text::isLineSafe(port.view())) {
        return failAt(proxyHost_, proxyPort_, "UNSAFE REQUEST VALUE");
    }
    transcript_ += request;
    if (trace_) *traceStream_ << request << std::flush;
    if (connection_.send(request.data(), static_cast<int>(request.size())) !=
            static_cast<int>(request.size()) ||
        connection_.flush() != 1) {
        return failAt(proxyHost_, proxyPort_, "WRITE FAILED");
    }
    const int header = readResponseHeader(host);
    if (header != 1 || statusCode_ < 200 || statusCode_ > 299) {
        return failAt(proxyHost_, proxyPort_, "CONNECTION FAILED");
    }
    // The server's own response comes next.
    statusCode_ = 0;
    responseOk_ = true;
    return 1;
}

SharedString HttpClient::buildRequest(const UrlParts& url, bool post, bool viaProxy) const {
    const char* method = post ? "POST" : "GET";
    std::string request;
    if (viaProxy) {
        request = std::string(method) + " " + url.scheme.str() + "://" + url.host.str() + ":" +
                  url.port.str() + "/" + url.path.str() + " HTTP/1.0\r\n";
    } else {
        request = std::string(method) + " /" + url.path.str() + " HTTP/1.0\r\n";
    }
    if (!referrer_.empty()) request += "Referer: " + referrer_.str() + "\r\n";
    if (authorize_ && sendsCredentialsTo(url)) {
        request += "Authorization: Basic " + credentials_.str() + "\r\n";
    }
    bool first = true;
    for (const HttpCookie& cookie : cookies_) {
        if (!hostInDomain(url.host.view(), cookie.domain.view())) continue;
        std::string_view cookiePath = cookie.path.view();
        // url.path has no leading slash, so the cookie's is dropped before comparing: "/docs" is
        // matched as "docs" against "docs/a", and "/" becomes empty and fits any path.
        if (!cookiePath.empty()) cookiePath.remove_prefix(1);
        if (!Text::startsWithNoCase(url.path.view(), cookiePath)) continue;
        // Opens the line at the first match only, giving "Cookie: a=1; b=2"; without a match there
        // is no such line.
        request += first ? "Cookie:" : ";";
        request += " " + cookie.nameValue.str();
        first = false;
    }
    if (!first) request += "\r\n";
    // The port belongs in Host when it is not the scheme's own: servers build
    // their redirections from it.
    const bool defaultPort = url.port == (isScheme(url.scheme, "https") ? "443" : "80");
    request += "Host: " + url.host.str() + (defaultPort ? "" : ":" + url.port.str()) + "\r\n";
    request += userAgent_.str();
    request += "Accept: */*\r\n";
    if (post) {
        request += "Content-Type: application/x-www-form-urlencoded\r\n";
        request += "Content-Length: " + std::to_string(formData_.length()) + "\r\n";
    }
    request += "\r\n";
    return SharedString(request);
}

// Reads up to the empty line and gives 1, -2 for a header block over its limit, -3 past the
// deadline, and -1 otherwise. The defaults set first stay for fields the server does not send.
int HttpClient::readResponseHeader(const SharedString& requestHost) {
    lastModified_ = SharedString();
    expires_ = "none";
    contentType_ = "text/html";
    contentLength_ = kUnknownLength;
    const int limit = silenceLimit();
    auto lastLine = Clock::now();
    int blockSize = 0;
    std::unique_ptr<char[]> line(new char[kHeaderLineLimit + 1]);
    for (;;) {
        if (pastDeadline()) return -3;
        // Waits of one second let the deadline, the silence limit and a cancellation be noticed
        // while nothing arrives.
        const int ready = connection_.waitReadable(1, 0);
        if (ready < 0) return -1;
        if (ready == 0) {
            // secondsSince drops fractions, so with a limit of 30 the wait ends once 31 full
            // seconds have passed since the last line.
            if (secondsSince(lastLine) > limit) return -1;
            if (progress(0, -1) == 0) return -1;
            continue;
        }
        std::string tail;
        const int count = connection_.readBoundedLine(line.get(), kHeaderLineLimit, &tail);
        if (count <= 0) return -1;
        lastLine = Clock::now();
        std::string_view text(line.get(), static_cast<std::size_t>(count));
        const bool cut = text.back() != '\n';
        blockSize += count;
        if (blockSize > kHeaderBlockLimit) return -2;
        transcript_ += SharedString(text);
        if (cut) transcript_ += "\n";
        // The empty line is "\n" or "\r\n", at most two bytes. A cut line does not count as the
        // end, however short it is.
        if (!cut && text.size() < 3) return 1;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (trace_) traceLine(text);
        interpretHeaderLine(text, requestHost);
    }
}

void HttpClient::interpretHeaderLine(std::string_view line, const SharedString& requestHost) {
    if (Text::startsWith(line, "HTTP/")) {
        // "HTTP/%f %d": a version number, blanks, the code.
        std::size_t at = 5;
        const std::size_t versionStart = at;
        while (at < line.size() &&
               (std::isdigit(static_cast<unsigned char>(line[at])) || line[at] == '.')) {
            ++at;
        }
        if (at == versionStart) return;
        while (at < line.size() && Text::isSpace(line[at])) ++at;
        const std::size_t codeStart = at;
        int code = 0;
        std::size_t digits = 0;
        // For "HTTP/1.1 404 Not Found" this reads 404, and the status text becomes "404 Not
        // Found". At most four digits are taken, which keeps code far from overflowing. A line
        // without a version or code leaves the earlier status in place.
        while (at < line.size() && digits < 4 &&
               std::isdigit(static_cast<unsigned char>(line[at]))) {
            code = code * 10 + (line[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0) return;
        statusCode_ = code;
        // "200 OK": the outcome, as the failures' texts are.
        statusText_ = line.substr(codeStart, kValueLimit);
        if (code < 200 || code > 299) responseOk_ = false;
        return;
    }
    if (Text::startsWithNoCase(line, "Last-Modified:")) {
        // An empty value leaves the default, or what an earlier line set, untouched.
        if (const auto value = headerValue(line); !value.empty()) lastModified_ = value;
    } else if (Text::startsWithNoCase(line, "Expires:")) {
        if (const auto value = headerValue(line); !value.empty()) expires_ = value;
    } else if (Text::startsWithNoCase(line, "Location:")) {
        if (const auto value = headerValue(line); !value.empty()) location_ = value;
    } else if (Text::startsWithNoCase(line, "Set-Cookie:")) {
        storeCookie(headerValue(line), requestHost);
    } else if (Text::startsWithNoCase(line, "Content-Type:")) {
        const auto value = headerValue(line);
        const auto type = value.substr(0, value.find(';'));
        if (!type.empty()) contentType_ = type;
    } else if (Text::startsWithNoCase(line, "Content-Length:")) {
        std::string_view value = headerValue(line);
        std::int64_t length = 0;
        std::size_t digits = 0;
        // Reading stops at the first byte that is no digit, so trailing blanks do no harm and "-5"
        // yields no digits at all.
        for (const char c : value) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            // Beyond any real document; it stops growing there, without overflow.
            if (length > (INT64_MAX - 9) / 10) break;
            length = length * 10 + (c - '0');
            ++digits;
        }
        // A value that is no number leaves the length unknown: taking it as 0
        // would make an empty file of any document.
        if (digits > 0) contentLength_ = length;
    }
}

void HttpClient::storeCookie(std::string_view value, const SharedString& requestHost) {
    const std::size_t semicolon = value.find(';');
    std::string_view nameValue = value.substr(0, semicolon);
    while (!nameValue.empty() && Text::isBlank(nameValue.back())) nameValue.remove_suffix(1);
    const std::string_view attributes =
        semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
    // nameValue is later copied into the Cookie line as it is, so it must not hold anything that
    // breaks a line.
    if (nameValue.empty() || !Text::isLineSafe(nameValue)) return;
    if (static_cast<int>(cookies_.size()) >= kCookieLimit) return;

    HttpCookie cookie;
    cookie.nameValue = nameValue;
    const std::string_view domain = cookieAttribute(attributes, "domain=");
    // A server may widen a cookie to a domain of its own host, never to
    // another host's (and an address has no domain to widen to).
    if (!domain.empty() && !hostInDomain(requestHost.view(), domain)) return;
    cookie.domain = domain.empty() ? requestHost : SharedString(domain);
    const std::string_view path = cookieAttribute(attributes, "path=");
    cookie.path = path.empty() ? SharedString("/") : SharedString(path);
    cookie.expires = cookieAttribute(attributes, "expires=");
    if (!Text::isLineSafe(cookie.path.view())) return;
    // The first cookie of a name stays.
    const std::string_view name = nameValue.substr(0, nameValue.find('='));
    // Names are compared by case, domains without it, and the path plays no part: after "id=7" an
    // "id=8" for the same domain is dropped.
    for (const HttpCookie& stored : cookies_) {
        const std::string_view storedName =
            stored.nameValue.view().substr(0, stored.nameValue.view().find('='));
        if (storedName == name && Text::equalsNoCase(stored.domain.view(), cookie.domain.view())) {
            return;
        }
    }
    cookies_.push_back(cookie);
}

int HttpClient::readBody(int fd, const SharedString& host, const SharedString& port) {
    const std::int64_t length = contentLength_;
    const bool known = length != kUnknownLength;
    // A document announced larger than the limit is not read at all.
    if (known && length > sizeLimit_) return failAt(host, port, "TOO LARGE");
    std::int64_t remaining = length;
    std::int64_t received = 0;
    const int limit = silenceLimit();
    const auto start = Clock::now();
    auto lastData = start;
    auto lastProgress = start;
    std::unique_ptr<char[]> block(new char[kBodyBlock]);
    bool closed = false;
    // Doubles: a Content-Length may be as large as the header can say.
    auto percentDone = [&] {
        if (!known) return 0;
        // With 250 of 1000 bytes remaining this is 100 - 25 = 75. A length of 0 counts as done,
        // which also avoids dividing by it.
        return length > 0 ? 100 - static_cast<int>(static_cast<double>(remaining) * 100 /
                                                   static_cast<double>(length))
                          : 100;
    };
    auto secondsLeft = [&]() -> int {
        if (received == 0 || !known) return -1;
        const double elapsed = static_cast<double>(secondsSince(start));
        // Assumes the average speed so far: 250 of 1000 bytes in 10 seconds give 10 * 1000 / 250 -
        // 10 = 30 seconds. The result is capped because converting a larger double to int is
        // undefined.
        const double left =
            elapsed * static_cast<double>(length) / static_cast<double>(received) - elapsed;
        return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    };
    // An announced length of 0 skips the loop and makes an empty file.
    while (!known || remaining > 0) {
        // A body trickling in keeps each wait short; the whole fetch has its end.
        if (pastDeadline()) return failAt(host, port, "TIME LIMIT");
        // Bytes already buffered are read without waiting on the socket.
        if (connection_.buffered() == 0) {
            const int ready = connection_.waitReadable(1, 0);
            // Leaving the loop decides nothing by itself: the test after it judges whether the
            // document is complete.
            if (ready < 0) break;
            if (ready == 0) {
                if (secondsSince(lastData) > limit) break;
                if (progress(percentDone(), secondsLeft()) == 0) {
                    return failAt(host, port, "CANCELLED");
                }
                continue;
            }
        }
        const int want =
            known ? static_cast<int>(std::min<std::int64_t>(remaining, kBodyBlock)) : kBodyBlock;
        const int count = connection_.read(block.get(), want);
        if (count <= 0) {
            // A read of nothing after the socket was readable is the end.
            closed = count == 0;
            break;
        }
        // Checked before writing, so the file stays within the limit also when no length was
        // announced.
        if (received + count > sizeLimit_) return failAt(host, port, "TOO LARGE");
        if (!writeAll(fd, block.get(), count)) return failAt(host, port, "TEMPORARY FILE FAILURE");
        received += count;
        bytesReceived_ = received;  // for progress while the body arrives
        if (known) remaining -= count;
        lastData = Clock::now();
        // While data flows, progress is called at most once a second, not for each block.
        if (lastData - lastProgress >= std::chrono::seconds(1)) {
            lastProgress = lastData;
            if (progress(percentDone(), secondsLeft()) == 0) return failAt(host, port, "CANCELLED");
        }
    }
    bytesReceived_ = received;
    // Without a length only the server's close ends the document; a body that
    // stops before its length, or a server that falls silent, is no document.
    if (known ? remaining > 0 : !closed) return failAt(host, port, "BODY INCOMPLETE");
    return 1;
}

}  // namespace vandra
