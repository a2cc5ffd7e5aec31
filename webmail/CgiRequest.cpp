#include "webmail/CgiRequest.h"

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "base/Text.h"
#include "read/ContentBuffer.h"
#include "run/Clients.h"
#include "settings/OptionTable.h"
#include "settings/Settings.h"
#include "webmail/HtmlText.h"
#include "webmail/WebMailSession.h"

namespace vandra {

namespace {

// Searches the old text only, so a replacement is not searched again, while each call in
// joinedQuery sees the result of the one before. from must not be empty: the search would then
// find the same place for ever.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out += to;
        done = at + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct RequestState {
    Settings& settings;
    Clients& clients;
    std::ostream& out;
    std::ostream& err;
    WebMailSession& session;
    const CgiSiteFile& siteFile;
    bool refused = false;
    // A name that only the site may set, or a redirect away from this site.
    SharedString forbidden;
};

bool indirection(std::string_view name) {
    return name.find("..") != std::string_view::npos;
}

// Writes its own header lines at once, during parsing. The content type is only stored, since
// decodeCgiRequest writes that line later and a following "-mime" may still replace it.
void startDownload(RequestState& state, const SharedString& name) {
    Settings& s = state.settings;
    s.get = 1;
    s.messageFile = name;
    // The name goes into header lines: one line, no quote to end the value.
    const SharedString shown = oneLine(name).replaced('"', '_');
    SharedString type = downloadContentType(name);
    const bool octets = strcasecmp(type.text(), "application/octet-stream") == 0;
    state.out << "Content-Disposition: " << (octets ? "attachment; " : "inline; ") << "filename=\""
              << shown << "\"\r\n"
              << "Pragma: no-cache\r\n"
              << "Content-Location: /" << shown << "\r\n"
              << std::flush;
    state.session.contentType = type + "; name=\"" + shown + "\"";
}

// The web request as a source of the option table. Only the rows a web
// request may set reach it, so the attachment actions are never called.
class WebTarget : public OptionTarget {
public:
    explicit WebTarget(RequestState& state) : state_(state) {}

    OptionSource source() const override { return kWebRequest; }
    Settings& settings() override { return state_.settings; }
    void attachFile(const SharedString&) override {}
    void includeFile(const SharedString&) override {}
    void attachDirectory(const SharedString&, bool) override {}
    // Noted only: the fetch runs for a send whose login was accepted.
    void attachUrl(const SharedString& address) override {
        state_.settings.urlAttachment = address;
        state_.settings.webUrls.push_back(address);
    }
    // The web mail reads the folders by IMAP; its sends still go to the
    // site's SMTP (or news) server, never into a folder.
    void switchToImap() override {
        state_.settings.imapMode = 1;
        state_.clients.currentReader = &state_.clients.imapReader;
    }
    void switchToNews() override {
        state_.clients.useNews();
        state_.settings.useNewsMode();
    }
    void switchToLocalFile() override {}

    void download(const SharedString& name) override {
        if (indirection(name.view())) {
            state_.refused = true;
        } else {
            startDownload(state_, name);
        }
    }
    void redirect(const SharedString& target) override {
        if (isSitePath(target.view())) {
            state_.session.location = target;
        } else {
            state_.forbidden = "-redirect:";
        }
    }
    void readPageKeys() override {
        if (!state_.siteFile.exists()) return;
        state_.siteFile.readPageKeys(state_.settings);
        state_.settings.readConfig = 1;
    }

private:
    RequestState& state_;
};

void applyOption(RequestState& state, std::string_view name, bool valued, std::string_view raw) {
    const std::string withColon = std::string(name) + ":";
    const OptionRow* row = OptionTable::named(valued ? std::string_view(withColon) : name);
    if (row == nullptr) row = OptionTable::named(valued ? name : std::string_view(withColon));
    if (row == nullptr) {
        // One write a line: the web server logs what each write brings.
        state.err << ("NOT MATCHED: " + oneLine(SharedString(name)).str() + "\n") << std::flush;
        return;
    }
    switch (row->webRule()) {
        case WebRule::Allowed:
            break;
        case WebRule::Ignored:
            state.err << ("IGNORED: " + std::string(row->name) + " (the site names the servers)\n")
                      << std::flush;
            return;
        case WebRule::Refused:
            state.forbidden = SharedString(row->name);
            return;
    }
    // A flag found without a value keeps none; a valued option given as a
    // flag has the empty value.
    const bool hasValue = row->form != OptionForm::Flag && valued;
    // The web server has decoded the query once; a document's address keeps
    // its own %XX escapes ("a%20b.txt" is what the document's server wants).
    const std::string_view word = raw.substr(0, kPartLimit);
    const SharedString value = !hasValue              ? SharedString()
                               : row->name == "-url:" ? row->read(word)
                                                      : row->read(decodeUrlText(word).view());
    WebTarget target(state);
    row->apply(target, value);
}

// The joined query with its separators made blanks.
std::string joinedQuery(int argc, char** argv) {
    // The arguments "-cgi" and "-imap&amp;-msg=3" give "-cgi+-imap -msg:3".
    std::string text = argv[1];
    for (int i = 2; i < argc; ++i) {
        text += '+';
        text += argv[i];
    }
    // The entities go first: once "&" has become a blank, "&lt;" could no longer be recognised.
    replaceAll(text, "&amp;", "&");
    replaceAll(text, "&lt;", "<");
    replaceAll(text, "&gt;", ">");
    for (char& c : text) {
        if (c == '&' || c == '?') c = ' ';
        if (c == '=') c = ':';
    }
    return text;
}

void parseOptions(RequestState& state, std::string_view text) {
    std::size_t at = 4;
    while (!state.refused && state.forbidden.empty()) {
        at = text.find('-', at);
        if (at == std::string_view::npos) return;
        std::size_t end = text.find_first_of(":\\ ", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view name = text.substr(at, std::min<std::size_t>(end - at, kPartLimit));
        std::string_view raw;
        if (end < text.size()) {
            const std::size_t start = end + 1;
            std::size_t stop = text.find_first_of("\\ ", start);
            if (stop == std::string_view::npos) stop = text.size();
            raw = text.substr(start, std::min<std::size_t>(stop - start, kPartLimit));
        }
        applyOption(state, name, end < text.size() && text[end] == ':', raw);
        at += 1;
    }
}

void writeRefusal(std::ostream& out, const char* status, const char* text) {
    out << "Status: " << status << "\r\nContent-Type: text/html\r\n";
    writeSecurityHeaders(out, false);
    out << "\r\n<html><head><title>" << status << "</title></head><body><p>" << text
        << "</p></body></html>\n"
        << std::flush;
}

// A missing or unreadable value counts as 0. A negative one is passed on as it is, so that
// decodeCgiRequest can refuse it.
long long contentLength() {
    const char* value = std::getenv("CONTENT_LENGTH");
    return value != nullptr ? std::atoll(value) : 0;
}

// Builds the scheme and host that a browser would put into Origin for this server. HTTP_HOST is
// preferred because it already holds the port the browser used, if one was needed. To SERVER_NAME
// the port has to be added: 8080 adds ":8080", while 80 and 443 add nothing.
std::string ownOrigin() {
    const char* https = std::getenv("HTTPS");
    std::string origin =
        (https != nullptr && strcasecmp(https, "on") == 0) ? "https://" : "http://";
    const std::string host = environment("HTTP_HOST");
    if (!host.empty()) return origin + host;
    origin += environment("SERVER_NAME");
    const std::string port = environment("SERVER_PORT");
    if (!port.empty() && port != "80" && port != "443") origin += ":" + port;
    return origin;
}

}  // namespace

SharedString downloadContentType(const SharedString& name) {
    const std::string_view text = name.view();
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string_view ending = text.substr(dot);
    // This test takes an ending that merely begins so, whatever its case, which covers ".html" and
    // ".HTM". The table below wants the exact ending. A name that fits neither, or has no dot, is
    // octet-stream, which startDownload marks as an attachment.
    if (Text::startsWithNoCase(ending, ".htm")) return "text/html";
    static constexpr std::pair<std::string_view, const char*> kTypes[] = {
        {".txt", "text/plain"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".png", "image/png"},
        {".zip", "application/x-zip-compressed"},
    };
    for (const auto& [suffix, type] : kTypes) {
        if (ending == suffix) return type;
    }
    return "application/octet-stream";
}

void writeSecurityHeaders(std::ostream& out, bool download) {
    // The pages need no script; mail shown in them must never run one, nor
    // style the page: the site's one stylesheet alone.
    out << "Content-Security-Policy: default-src 'none'; img-src 'self' data:; "
           "style-src 'self'; form-action 'self'; base-uri 'none'; "
           "frame-ancestors 'none'"
        << (download ? "; sandbox" : "")
        << "\r\n"
        // Links carry credentials: no other site may see them as a referrer.
        // ("no-referrer" would make a browser send "Origin: null" with the
        // pages' own forms, which could then not be told from foreign ones.)
        << "Referrer-Policy: same-origin\r\n"
        << "Cache-Control: no-store\r\n"
        << "X-Content-Type-Options: nosniff\r\n";
}

bool isSitePath(std::string_view target) {
    // "//host" and "/\\host" are other sites to a browser; a backslash
    // anywhere may be read as a slash, and a control character could end
    // the header line.
    if (target.empty() || target.front() != '/') return false;
    if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

bool postFromOwnSite() {
    // A request by another method passes, also when REQUEST_METHOD is unset. Origin decides when
    // it is given; Referer is looked at only without it.
    if (strcasecmp(environment("REQUEST_METHOD"), "POST") != 0) return true;
    const std::string own = ownOrigin();
    const char* origin = std::getenv("HTTP_ORIGIN");
    if (origin != nullptr && *origin != '\0') return strcasecmp(origin, own.c_str()) == 0;
    const std::string referer = environment("HTTP_REFERER");
    if (referer.empty()) return true;
    // Referer holds a whole address, so only its beginning is compared. The character after that
    // must end the host part; otherwise a longer host name that merely begins with this one would
    // fit.
    return Text::startsWithNoCase(referer, own) &&
           (referer.size() == own.size() || referer[own.size()] == '/' ||
            referer[own.size()] == '?');
}

int decodeCgiRequest(Settings& settings, Clients& clients, int argc, char** argv,
                     const CgiSiteFile& siteFile, std::ostream& out, std::ostream& err) {
    if (argc < 2 || !Text::startsWith(argv[1], "-cgi")) return 1;
    settings.cgi = 1;

    WebMailSession& session = WebMailSession::current();
    const char* fromEnvironment = std::getenv("VANDRA_PATH");
    session.start(fromEnvironment != nullptr && *fromEnvironment != '\0'
                      ? SharedString(fromEnvironment)
                      : SharedString(ContentBuffer::temporaryDirectory()));
    SharedString configured;
    siteFile.readCgiSiteKeys(settings, configured);
    if (!configured.empty()) session.cgiDirectory = configured;

    // The site file is the one place of the servers, ports and TLS choices
    // of a web request: its configuration is read whether the request says
    // "-config" or not.
    if (siteFile.exists()) settings.readConfig = 1;

    RequestState state{settings, clients, out, err, session, siteFile, false, SharedString()};
    parseOptions(state, joinedQuery(argc, argv));
    if (state.refused) {
        err << "Attempted path indirection" << std::endl;
        writeRefusal(out, "403 Forbidden", "This request names a file outside the web mail's folder.");
        return 0;
    }
    if (!state.forbidden.empty()) {
        err << "Refused web request option: " << state.forbidden << std::endl;
        writeRefusal(out, "403 Forbidden",
                     state.forbidden.view() == "-redirect:"
                         ? "This request redirects to another site."
                         : "This request names an option that only the site may set.");
        return 0;
    }
    if (!postFromOwnSite()) {
        writeRefusal(out, "403 Forbidden", "This form was posted from another site.");
        return 0;
    }
    const long long limit =
        settings.upload ? WebMailSession::kMaxUploadBody : WebMailSession::kMaxFormBody;
    if (contentLength() > limit || contentLength() < 0) {
        writeRefusal(out, "413 Request Entity Too Large", "The request is too large.");
        return 0;
    }

    if (!session.location.empty()) out << "Location: " << session.location << "\r\n";
    out << "Content-Type: " << session.contentType << "\r\n";
    if (!settings.html) out << "Pragma: no-cache\r\n";
    writeSecurityHeaders(out, settings.get != 0);
    out << std::flush;
    return 1;
}

}  // namespace vandra
