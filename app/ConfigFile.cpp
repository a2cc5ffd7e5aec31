#include "app/ConfigFile.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/Text.h"
#include "settings/Clients.h"
#include "settings/Settings.h"
#include "settings/TextNumber.h"
#include "settings/Unquote.h"

namespace vandra {

namespace {

bool keyMatches(std::string_view line, std::string_view key) {
    return line.size() >= key.size() && strncasecmp(line.data(), key.data(), key.size()) == 0;
}

// The text after the first word and the white space behind it.
std::string_view afterFirstWord(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && Text::isSpace(line[i])) ++i;
    while (i < line.size() && !Text::isSpace(line[i])) ++i;
    while (i < line.size() && Text::isSpace(line[i])) ++i;
    return line.substr(i);
}

SharedString shortValue(std::string_view line) {
    return unquote(ConfigFile::rawValue(line, ConfigFile::kShortValue), '"', false);
}
SharedString longValue(std::string_view line) {
    return unquote(ConfigFile::rawValue(line, ConfigFile::kLongValue), '"', false);
}
SharedString pageValue(std::string_view line, bool escapes) {
    return unquote(ConfigFile::rawValue(line, ConfigFile::kPageValue), '"', escapes);
}

// Reads the file line by line; a line longer than limit is cut there and the
// rest of it skipped. NUL ends the line's text, as it would for a C string.
class LineReader {
public:
    LineReader(const SharedString& path, int limit)
        : file_(std::fopen(path.text(), "rb"), &std::fclose), limit_(limit) {}

    bool isOpen() const { return file_ != nullptr; }

    bool next(std::string& line) {
        line.clear();
        int c = std::getc(file_.get());
        if (c == EOF) return false;
        bool ended = false;
        for (; c != EOF && c != '\n'; c = std::getc(file_.get())) {
            if (c == '\0') ended = true;
            if (!ended && static_cast<int>(line.size()) < limit_) line += static_cast<char>(c);
        }
        return true;
    }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> file_;
    int limit_;
};

template <typename Handler>
int forEachLine(const SharedString& path, int limit, Handler handle) {
    LineReader reader(path, limit);
    if (!reader.isOpen()) return 0;
    std::string line;
    while (reader.next(line)) handle(std::string_view(line));
    return 1;
}

// The configuration keywords. Each row names the setting it fills and how;
// action does the rest (or everything, for the rows with several effects).
struct Target {
    Settings& s;
    Clients& c;
};

using Action = void (*)(Target&, std::string_view line);

enum class Kind { Set, Clear, ShortText, LongText, ShortNumber, LongNumber, Other };

struct Keyword {
    std::string_view key;
    Kind kind;
    SharedString Settings::*text = nullptr;
    int Settings::*number = nullptr;
    int fixed = 1;
    Action action = nullptr;
};

constexpr Keyword set(std::string_view key, int Settings::*field, int value = 1,
                      Action action = nullptr) {
    return {key, Kind::Set, nullptr, field, value, action};
}
constexpr Keyword clear(std::string_view key, SharedString Settings::*field,
                        Action action = nullptr) {
    return {key, Kind::Clear, field, nullptr, 0, action};
}
constexpr Keyword shortText(std::string_view key, SharedString Settings::*field,
                            Action action = nullptr) {
    return {key, Kind::ShortText, field, nullptr, 0, action};
}
constexpr Keyword longText(std::string_view key, SharedString Settings::*field,
                           Action action = nullptr) {
    return {key, Kind::LongText, field, nullptr, 0, action};
}
constexpr Keyword shortNumber(std::string_view key, int Settings::*field) {
    return {key, Kind::ShortNumber, nullptr, field, 0, nullptr};
}
constexpr Keyword longNumber(std::string_view key, int Settings::*field) {
    return {key, Kind::LongNumber, nullptr, field, 0, nullptr};
}
constexpr Keyword other(std::string_view key, Action action) {
    return {key, Kind::Other, nullptr, nullptr, 0, action};
}

using T = Target&;
using L = std::string_view;

// The keywords switch a mode off where the options leave it: IMAP ends news.
void useImap(T t) {
    t.c.useImap(t.s);
    t.s.newsMode = 0;
}

void usePop3AndSmtp(T t) {
    t.c.usePop3AndSmtp(t.s);
}

void clearAlternative(T t) {
    t.s.alternativeFile = SharedString();
    t.s.alternativeText = SharedString();
}

// Group 1: the directory lookup and the domain; the line goes on to group 2.
const Keyword kDirectoryKeywords[] = {
    shortText("SEARCH", &Settings::ldapSearch),
    clear("NOSEARCH", &Settings::ldapSearch),
    shortText("ATTRIB", &Settings::ldapAttribute),
    other("NOATTRIB", [](T t, L) { t.s.ldapAttribute = "mail"; }),
    shortText("DOMAIN", &Settings::domain),
    clear("NODOMAIN", &Settings::domain),
    set("LDAPASDNS", &Settings::ldapAsDns, 1),
    set("NOLDAPASDNS", &Settings::ldapAsDns, 0),
};

// Group 2: servers, ports and the protocol in use; the line goes on to group 3.
const Keyword kServerKeywords[] = {
    // The DNS server stays as "-host:" left it: the file names mail servers.
    other("HOST",
          [](T t, L line) {
              const SharedString host = shortValue(line);
              t.s.nntpHost = host;
              t.s.smtpHost = host;
              t.s.pop3Host = host;
              t.s.imapHost = host;
          }),
    other("NOHOST",
          [](T t, L) {
              t.s.nntpHost = SharedString();
              t.s.smtpHost = SharedString();
              t.s.pop3Host = SharedString();
              t.s.imapHost = SharedString();
          }),
    shortText("FIREWALL", &Settings::firewall),
    clear("NOFIREWALL", &Settings::firewall),
    shortText("NNTP_HOST", &Settings::nntpHost),
    shortText("LDAP_HOST", &Settings::ldapHost),
    shortText("SMTP_HOST", &Settings::smtpHost),
    shortText("POP3_HOST", &Settings::pop3Host),
    shortText("IMAP_HOST", &Settings::imapHost),
    shortText("LDAP_PORT", &Settings::ldapPort),
    shortText("SMTP_PORT", &Settings::smtpPort),
    shortText("SMTP", &Settings::smtpPort),
    shortText("NNTP_PORT", &Settings::nntpPort),
    shortText("NNTP", &Settings::nntpPort),
    shortText("POP3_PORT", &Settings::pop3Port),
    shortText("POP3", &Settings::pop3Port),
    shortText("IMAP_PORT", &Settings::imapPort),
    shortText("IMAP4", &Settings::imapPort),
    other("IMAP", [](T t, L) { useImap(t); }),
    other("NOIMAP", [](T t, L) { usePop3AndSmtp(t); }),
    other("MAIL",
          [](T t, L) {
              t.c.usePop3AndSmtp(t.s);
              t.c.useLocalFile(t.s);
              t.s.newsMode = 0;
          }),
    other("NOMAIL", [](T t, L) { usePop3AndSmtp(t); }),
    other("NEWS",
          [](T t, L) {
              t.s.imapMode = 0;
              t.c.useNews(t.s);
          }),
    other("NONEWS",
          [](T t, L) {
              t.s.newsMode = 0;
              t.c.currentSender = &t.c.smtpSender;
              t.s.quotedPrintable = 1;
          }),
};

// Group 3: everything else; the first keyword that matches is the only one.
// The order is part of the meaning: "MSGID" comes before "MSG", "TOLIST"
// before "TO", and a few keys match on a shortened form ("NOMI", "NOBC",
// "RECEIP").
const Keyword kOtherKeywords[] = {
    other("FIRST",
          [](T t, L line) {
              t.s.lastMessage = clampedSum(textNumber(shortValue(line).view()), t.s.firstMessage);
          }),
    set("NOOP", &Settings::noop, 1),
    set("NONOOP", &Settings::noop, 0),
    set("UNIQUE", &Settings::unique, 1),
    set("NOUNIQUE", &Settings::unique, 0),
    set("ALT", &Settings::alternative, 1, [](T t, L) { clearAlternative(t); }),
    set("NOALT", &Settings::alternative, 0, [](T t, L) { clearAlternative(t); }),
    other("EVERY",
          [](T t, L line) {
              t.s.repeatSeconds = clampedProduct(textNumber(shortValue(line).view()), 60);
          }),
    shortNumber("SEVERY", &Settings::repeatSeconds),
    set("NOFIRST", &Settings::lastMessage, Settings::kNoLimit),
    set("MSGID", &Settings::messageId, 1),
    other("MSG",
          [](T t, L line) {
              t.s.firstMessage = textNumber(shortValue(line).view());
              t.s.lastMessage = t.s.firstMessage;
          }),
    set("NOMSG", &Settings::lastMessage, -1, [](T t, L) { t.s.firstMessage = 1; }),
    shortNumber("PREAUTH", &Settings::preauth),
    shortText("MIME", &Settings::mimeType),
    clear("NOMI", &Settings::mimeType),
    set("HTML", &Settings::html, 1),
    set("NOHTML", &Settings::html, 0),
    set("BR", &Settings::browse, 1),
    set("NOBR", &Settings::browse, 0),
    set("HASH", &Settings::hash, 1),
    set("NOHASH", &Settings::hash, 0),
    set("GMT", &Settings::gmt, 1),
    set("NOGMT", &Settings::gmt, 0),
    shortText("CHARSET", &Settings::charset, [](T t, L) { t.s.charsetGiven = 1; }),
    clear("NOCHARSET", &Settings::charset, [](T t, L) { t.s.charsetGiven = 0; }),
    shortText("SUBJECT", &Settings::subject),
    clear("NOSUBJECT", &Settings::subject),
    shortText("FROM", &Settings::from),
    clear("NOFROM", &Settings::from),
    longText("TOLIST", &Settings::toListFile),
    clear("NOTOLIST", &Settings::toListFile),
    longText("CCLIST", &Settings::ccListFile),
    clear("NOCCLIST", &Settings::ccListFile),
    longText("BCCLIST", &Settings::bccListFile),
    clear("NOBCCLIST", &Settings::bccListFile),
    shortText("TO", &Settings::to, [](T t, L) { t.s.givenTo = t.s.to; }),
    clear("NOTO", &Settings::to, [](T t, L) { t.s.givenTo = SharedString(); }),
    shortText("CC", &Settings::cc),
    clear("NOCC", &Settings::cc),
    shortText("BCC", &Settings::bcc),
    clear("NOBC", &Settings::bcc),
    shortText("REPLY-TO", &Settings::replyTo),
    clear("NOREPLY-TO", &Settings::replyTo),
    longText("EXTRACT", &Settings::extractPath, [](T t, L) { t.s.extract = 1; }),
    clear("NOEXTRACT", &Settings::extractPath, [](T t, L) { t.s.extract = 0; }),
    longText("USER", &Settings::user),
    clear("NOUSER", &Settings::user),
    longText("PASS", &Settings::password),
    clear("NOPASS", &Settings::password),
    longText("ORG", &Settings::organization),
    clear("NOORG", &Settings::organization),
    longText("SENS", &Settings::sensitivity),
    clear("NOSENS", &Settings::sensitivity),
    set("NOATT", &Settings::attachments, 0, [](T t, L) { t.s.extract = 1; }),
    set("QUIET", &Settings::quiet, 1),
    set("NOQUIET", &Settings::quiet, 0),
    set("HIGH", &Settings::importance, 1),
    set("LOW", &Settings::importance, 2),
    set("NORMAL", &Settings::importance, 3),
    set("DH", &Settings::dh, 1),
    set("NODH", &Settings::dh, 0),
    set("NOTIFY", &Settings::dsn, 1, [](T t, L) { t.s.mdn = 1; }),
    set("NONOTIFY", &Settings::dsn, 0, [](T t, L) { t.s.mdn = 0; }),
    set("MDN", &Settings::mdn, 1),
    set("NOMDN", &Settings::mdn, 0),
    // A "QP" line without a number keeps the current setting.
    other("QP",
          [](T t, L line) {
              if (const auto n = scanNumber(afterFirstWord(line))) t.s.quotedPrintable = *n;
          }),
    set("NOQP", &Settings::quotedPrintable, 0),
    set("DSN", &Settings::dsn, 1),
    set("NODSN", &Settings::dsn, 0),
    set("SIZE", &Settings::showSize, 1),
    set("NOSIZE", &Settings::showSize, 0),
    set("PU", &Settings::purge, 1),
    set("NOPU", &Settings::purge, 0),
    set("SSL", &Settings::useSsl, 1, [](T t, L) { t.s.useTls = 0; }),
    set("NOSSL", &Settings::useSsl, 0),
    set("TLS", &Settings::useTls, 1, [](T t, L) { t.s.useSsl = 0; }),
    set("NOTLS", &Settings::useTls, 0),
    set("RMLIST", &Settings::removeLists, 1),
    longText("RMFILE", &Settings::removeFile),
    clear("NORMFILE", &Settings::removeFile),
    set("RM", &Settings::remove, 1),
    set("NORM", &Settings::remove, 0),
    longNumber("LIMIT", &Settings::limit),
    set("NOLIMIT", &Settings::limit, 0),
    longNumber("RETRIES", &Settings::retries),
    set("NORETRIES", &Settings::retries, 0),
    set("NORAW", &Settings::raw, 0),
    set("RAW", &Settings::raw, 1),
    set("NOUID", &Settings::uid, 0),
    set("UID", &Settings::uid, 1),
    set("NS", &Settings::ignoreRefused, 1),
    set("NONS", &Settings::ignoreRefused, 0),
    set("INLINE", &Settings::inlineAttachments, 1),
    set("NOINLINE", &Settings::inlineAttachments, 0),
    set("BINARY", &Settings::binary, 1),
    set("NOBINARY", &Settings::binary, 0),
    set("TEXT", &Settings::textMode, 1),
    set("NOTEXT", &Settings::textMode, 0),
    set("IMPORT", &Settings::importBatch, 1),
    set("NOIMPORT", &Settings::importBatch, 0),
    set("NOARCHIVE", &Settings::noArchive, 1),
    set("ARCHIVE", &Settings::noArchive, 0),
    set("NOIDLE", &Settings::idle, 0),
    set("IDLE", &Settings::idle, Settings::kNoLimit),
    set("RECEIP", &Settings::receipt, 1),
    longText("SORT", &Settings::sort),
    longText("SEARCH", &Settings::search),
    longText("SEP", &Settings::sep),
    longText("SCRIPTS", &Settings::scriptPath),
    shortText("DIALER", &Settings::dialer),
    shortText("CONNECT", &Settings::connectCommand),
    shortText("DISCONNECT", &Settings::disconnectCommand),
    shortText("LOG", &Settings::logFile),
    shortText("FILE", &Settings::messageFile),
    shortText("HARVEST", &Settings::harvestFile),
    clear("NOFILE", &Settings::messageFile),
    shortNumber("MX", &Settings::mxMode),
    other("HDR",
          [](T t, L line) {
              t.s.extraHeader =
                  unquote(ConfigFile::rawValue(line, ConfigFile::kShortValue), '"', true);
          }),
    set("NOMX", &Settings::mxMode, 0),
};

void act(const Keyword& keyword, Target& target, std::string_view line) {
    Settings& s = target.s;
    switch (keyword.kind) {
        case Kind::Set:
            s.*keyword.number = keyword.fixed;
            break;
        case Kind::Clear:
            s.*keyword.text = SharedString();
            break;
        case Kind::ShortText:
            s.*keyword.text = shortValue(line);
            break;
        case Kind::LongText:
            s.*keyword.text = longValue(line);
            break;
        case Kind::ShortNumber:
            s.*keyword.number = textNumber(shortValue(line).view());
            break;
        case Kind::LongNumber:
            s.*keyword.number = textNumber(longValue(line).view());
            break;
        case Kind::Other:
            break;
    }
    if (keyword.action != nullptr) keyword.action(target, line);
}

// Acts on the first keyword of the group that the line begins with.
template <size_t N>
bool actOnFirstMatch(const Keyword (&group)[N], Target& target, std::string_view line) {
    for (const Keyword& keyword : group) {
        if (keyMatches(line, keyword.key)) {
            act(keyword, target, line);
            return true;
        }
    }
    return false;
}

SharedString attribute(const char* name, const SharedString& value) {
    return SharedString(" ") + name + "=\"" + value + "\"";
}

}  // namespace

ConfigFile::ConfigFile(SharedString path) : path_(std::move(path)) {}

SharedString ConfigFile::rawValue(std::string_view line, int limit) {
    std::string_view rest = afterFirstWord(line);
    const size_t end = rest.find_first_of("\r\n");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    return SharedString(rest.substr(0, static_cast<size_t>(limit)));
}

int ConfigFile::readSiteKeys(Settings& settings) const {
    return forEachLine(path_, kSiteLine, [&](std::string_view line) {
        if (keyMatches(line, "PROXY_HOST")) {
            settings.proxyHost = longValue(line);
        } else if (keyMatches(line, "PROXY_PORT")) {
            settings.proxyPort = longValue(line);
        } else if (keyMatches(line, "METER")) {
            settings.meterFile = longValue(line);
        }
    });
}

int ConfigFile::readCgiSiteKeys(Settings& settings, SharedString& vandraPath) const {
    return forEachLine(path_, kSiteLine, [&](std::string_view line) {
        if (keyMatches(line, "VANDRA_PATH")) {
            vandraPath = rawValue(line, kLongValue);
        } else if (keyMatches(line, "MIME")) {
            settings.mimeType = longValue(line);
        } else if (keyMatches(line, "CHARSET")) {
            settings.charset = longValue(line);
        } else if (keyMatches(line, "EXTRACT")) {
            settings.extractPath = longValue(line);
            settings.extract = 1;
        }
    });
}

int ConfigFile::readPageKeys(Settings& settings) const {
    return forEachLine(path_, kPageLine, [&](std::string_view line) {
        if (keyMatches(line, "FONT")) {
            settings.font = longValue(line);
        } else if (keyMatches(line, "TITLE")) {
            settings.title = longValue(line);
            settings.header = "<h2><center>" + settings.title + "</center></h2>";
        } else if (keyMatches(line, "HEADER")) {
            settings.header = pageValue(line, true);
        } else if (keyMatches(line, "TRAILER")) {
            settings.trailer = pageValue(line, false);
        } else if (keyMatches(line, "BACKGROUND")) {
            settings.background = attribute("background", rawValue(line, kLongValue));
        } else if (keyMatches(line, "TEXT")) {
            settings.textColour = attribute("text", rawValue(line, kLongValue));
        } else if (keyMatches(line, "BGCOLOR")) {
            settings.bgColour = attribute("bgcolor", rawValue(line, kLongValue));
        }
    });
}

int ConfigFile::readConfiguration(Settings& settings, Clients& clients) const {
    if (!settings.readConfig) return 0;
    return forEachLine(path_, kConfigLine, [&](std::string_view line) {
        applyConfigurationLine(line, settings, clients);
    });
}

void ConfigFile::applyConfigurationLine(std::string_view line, Settings& settings,
                                        Clients& clients) {
    Target target{settings, clients};
    actOnFirstMatch(kDirectoryKeywords, target, line);
    actOnFirstMatch(kServerKeywords, target, line);
    if (actOnFirstMatch(kOtherKeywords, target, line)) return;
    const int label = settings.labels.findLongestKeyAt(line);
    if (label >= 0) settings.labels.setAt(label, rawValue(line, kShortValue));
}

}  // namespace vandra
