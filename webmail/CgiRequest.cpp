/*
 * Turns the arguments of a web-mail run into settings and writes the start of the response header.
 * decodeCgiRequest sets up the session and its directory, reads the site keys, and passes the
 * joined query to parseOptions, which cuts it into names and values for applyOption. What the
 * options change is shared through RequestState; its refused flag ends the parsing. The origin and
 * size of the request are tested after that, and the common header lines come last. The header
 * block stays open, so that a later step such as checkBasicAuth can still add to it.
 */
#include "webmail/CgiRequest.h"

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "base/Text.h"
#include "read/ContentBuffer.h"
#include "send/UrlAttachment.h"
#include "settings/Clients.h"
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

// The value forms of the option table.
SharedString quotedText(std::string_view raw) {
    if (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
    return SharedString(raw.substr(0, raw.find('"')));
}

std::string withoutQuotes(std::string_view raw) {
    std::string out;
    for (const char c : raw) {
        if (c != '"') out += c;
    }
    return out;
}

void appendListed(SharedString& list, const SharedString& value) {
    if (!list.empty()) list += ",";
    list += value;
}

// Holds references, so it must not outlive decodeCgiRequest, which builds it on its stack. Once
// refused is set, parseOptions applies no further option, but those already applied stay in the
// settings.
struct RequestState {
    Settings& settings;
    Clients& clients;
    std::ostream& out;
    std::ostream& err;
    WebMailSession& session;
    const CgiSiteFile& siteFile;
    bool refused = false;
};

bool indirection(std::string_view name) {
    return name.find("..") != std::string_view::npos;
}

// A list, message or attachment name below the CGI directory, or false.
bool cgiFile(RequestState& state, const SharedString& name, SharedString& path) {
    // On a refusal path is left alone, and the false result keeps the caller from storing it.
    if (indirection(name.view())) {
        state.refused = true;
        return false;
    }
    path = state.session.inDirectory(name);
    return true;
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

// The first test that fits wins, and many tests look only at the beginning of the name. Longer
// names therefore stand before the shorter ones they begin with: "-tolist" before "-to", "-sort"
// and "-search" before "-s", "-auth" and "-alt" before "-a". With "-s" tested first, "-sort:date"
// would become a subject. A new option needs its place in this order.
void applyOption(RequestState& state, std::string_view name, std::string_view raw) {
    Settings& s = state.settings;
    WebMailSession& session = state.session;
    const std::string_view word = raw.substr(0, kPartLimit);
    const auto decoded = [&] { return decodeUrlText(word); };
    // atoi needs a terminated string, which a view is not, hence the copy. A value that does not
    // begin with a number gives 0.
    const auto number = [&] { return std::atoi(std::string(word).c_str()); };
    SharedString path;

    if (Text::startsWith(name, "-tolist")) {
        if (cgiFile(state, SharedString(word), path)) s.toListFile = path;
    } else if (Text::startsWith(name, "-to")) {
        appendListed(s.to, SharedString(withoutQuotes(raw)));
        s.to = decodeUrlText(s.to.view());
    } else if (Text::startsWith(name, "-cclist")) {
        if (cgiFile(state, SharedString(word), path)) s.ccListFile = path;
    } else if (Text::startsWith(name, "-bcclist")) {
        if (cgiFile(state, SharedString(word), path)) s.bccListFile = path;
    } else if (Text::startsWith(name, "-cc")) {
        appendListed(s.cc, quotedText(raw));
        s.cc = decodeUrlText(s.cc.view());
    } else if (Text::startsWith(name, "-bcc")) {
        appendListed(s.bcc, quotedText(raw));
        s.bcc = decodeUrlText(s.bcc.view());
    } else if (Text::startsWith(name, "-host")) {
        s.imapHost = s.pop3Host = s.smtpHost = s.nntpHost = decoded();
    } else if (Text::startsWith(name, "-sort")) {
        s.sort = decoded();
    } else if (Text::startsWith(name, "-search")) {
        s.search = decoded();
    } else if (Text::startsWith(name, "-from")) {
        s.from = decodeUrlText(quotedText(raw).view());
    } else if (Text::startsWith(name, "-user")) {
        s.user = decoded();
    } else if (Text::startsWith(name, "-pass")) {
        s.password = decoded();
    } else if (Text::startsWith(name, "-masq")) {
        s.masq = decoded();
    } else if (Text::startsWith(name, "-s")) {
        s.subject = decodeUrlText(quotedText(raw).view());
    } else if (Text::startsWith(name, "-msg")) {
        s.firstMessage = s.lastMessage = static_cast<int>(std::atol(std::string(word).c_str()));
    } else if (Text::startsWith(name, "-mime")) {
        session.contentType = oneLine(decoded());
    } else if (Text::startsWith(name, "-mbox")) {
        s.mailbox = decoded();
    } else if (Text::startsWith(name, "-redirect")) {
        session.location = oneLine(decoded());
    } else if (Text::startsWith(name, "-file")) {
        if (cgiFile(state, decoded(), path)) s.messageFile = path;
    } else if (name == "-auth") {
        s.auth = 1;
    } else if (name == "-alt") {
        s.alternative = 1;
    } else if (Text::startsWith(name, "-a")) {
        // The attachment goes to the sender that is current now: one named before "-news" is added
        // to the earlier sender, one named after it to nntpSender.
        if (cgiFile(state, decoded(), path)) state.clients.currentSender->addAttachment(path);
    } else if (Text::startsWith(name, "-url")) {
        // Into "-extract:" when given, else the CGI directory. Standard output
        // carries the response, so the fetch's own lines go to the error stream.
        const SharedString& directory =
            s.extractPath.empty() ? session.cgiDirectory : s.extractPath;
        UrlAttachment::attach(SharedString(withoutQuotes(word)), directory, s,
                              *state.clients.currentSender, state.err, state.err);
    } else if (Text::startsWith(name, "-use_mime")) {
        s.useMime = number();
    } else if (Text::startsWith(name, "-qp") || Text::startsWith(name, "-map_8bit")) {
        s.quotedPrintable = number();
    } else if (Text::startsWith(name, "-bufsiz")) {
        s.bufferSize = number();
        // Keeps the size above zero: "-bufsiz:0" and "-bufsiz:abc" both give 1024.
        if (s.bufferSize < 1) s.bufferSize = 1024;
    } else if (name == "-uue") {
        s.uuencode = 1;
    } else if (name == "-news") {
        s.newsMode = 1;
        state.clients.currentSender = &state.clients.nntpSender;
    } else if (name == "-imap") {
        s.imapMode = 1;
        state.clients.currentReader = &state.clients.imapReader;
    } else if (name == "-noarchive") {
        s.noArchive = 1;
    } else if (name == "-upload") {
        s.upload = 1;
    } else if (name == "-title" || name == "-config") {
        if (state.siteFile.exists()) {
            state.siteFile.readPageKeys(s);
            s.readConfig = 1;
        }
    } else if (name == "-reply") {
        s.reply = 1;
    } else if (name == "-forward") {
        s.forward = 1;
    } else if (name == "-html") {
        s.html = 1;
    } else if (name == "-binary") {
        s.binary = 1;
    } else if (name == "-text") {
        s.textMode = 1;
    } else if (name == "-quiet") {
        s.quiet = 1;
    } else if (name == "-verify") {
        s.verify = 1;
    } else if (name == "-br") {
        s.browse = 1;
    } else if (name == "-unique") {
        s.unique = 1;
    } else if (name == "-extract") {
        s.extract = 1;
    } else if (name == "-purge" || name == "-pu") {
        s.purge = 1;
    } else if (name == "-rm") {
        s.remove = 1;
        // Cleared so that the later of "-rm" and "-unrm" decides; both set remove.
        s.undelete = 0;
    } else if (name == "-unrm") {
        s.remove = 1;
        s.undelete = 1;
    } else if (name == "-import") {
        s.importBatch = 1;
    } else if (name == "-logout") {
        s.logout = 1;
    } else if (name == "-t") {
        s.headersInText = 1;
    } else if (name == "-post") {
        s.post = 1;
        s.messageFile = SharedString();
    } else if (Text::startsWith(name, "-get")) {
        const SharedString file = decoded();
        // The decoded name is tested, since decoding could bring out dots that the raw value
        // hides.
        if (indirection(file.view())) {
            state.refused = true;
        } else {
            startDownload(state, file);
        }
    } else {
        state.err << "NOT MATCHED: " << oneLine(SharedString(name)) << std::endl;
    }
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
    // Starts after the four characters of "-cgi". In "-cgi+-imap -msg:3" the first dash is at 5
    // and the name ends at the blank at 10; the value is then the next word, "-msg:3", which
    // "-imap" ignores. The search goes on at 6, finds the dash at 11 and reads "-msg" with the
    // value "3".
    std::size_t at = 4;
    while (!state.refused) {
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
        applyOption(state, name, raw);
        // One step past this dash, not past the value, so that a word taken along as the value of
        // a flag is still read as an option.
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
    // The pages need no script; mail shown in them must never run one.
    out << "Content-Security-Policy: default-src 'none'; img-src 'self' data:; "
           "style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; "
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
    // The directory must be final before the options are parsed, since cgiFile joins names below
    // it. Reading the site keys here also lets the request's options replace what they set.
    siteFile.readCgiSiteKeys(settings, configured);
    if (!configured.empty()) session.cgiDirectory = configured;

    RequestState state{settings, clients, out, err, session, siteFile};
    parseOptions(state, joinedQuery(argc, argv));
    if (state.refused) {
        err << "Attempted path indirection" << std::endl;
        return 0;
    }
    if (!postFromOwnSite()) {
        writeRefusal(out, "403 Forbidden", "This form was posted from another site.");
        return 0;
    }
    // Chosen after parsing, because "-upload" decides which limit applies.
    const long long limit =
        settings.upload ? WebMailSession::kMaxUploadBody : WebMailSession::kMaxFormBody;
    if (contentLength() > limit || contentLength() < 0) {
        writeRefusal(out, "413 Request Entity Too Large", "The request is too large.");
        return 0;
    }

    if (!session.location.empty()) out << "Location: " << session.location << "\r\n";
    // The type is the last one set by "-mime" or "-get", else the session's own.
    out << "Content-Type: " << session.contentType << "\r\n";
    if (!settings.html) out << "Pragma: no-cache\r\n";
    writeSecurityHeaders(out, settings.get != 0);
    out << std::flush;
    return 1;
}

}  // namespace vandra
