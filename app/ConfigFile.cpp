#include "app/ConfigFile.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/Text.h"
#include "base/TextNumber.h"
#include "base/Unquote.h"
#include "run/Clients.h"
#include "settings/OptionTable.h"
#include "settings/Settings.h"

namespace vandra {

namespace {

// The size test comes first because a view has no terminator: a line shorter than the key is
// refused before strncasecmp could read past its end. Only the start of the line counts, so
// "NOFIRST" is no match for "FIRST".
bool keyMatches(std::string_view line, std::string_view key) {
    return line.size() >= key.size() && strncasecmp(line.data(), key.data(), key.size()) == 0;
}

// The text after the first word and the white space behind it.
std::string_view afterFirstWord(std::string_view line) {
    // The whole first word is skipped, not just the key that matched: "SUBJECTS  hello" gives
    // "hello", and "HOST=a b" gives "b". Blanks at the end of the line are kept.
    size_t i = 0;
    while (i < line.size() && Text::isSpace(line[i])) ++i;
    while (i < line.size() && !Text::isSpace(line[i])) ++i;
    while (i < line.size() && Text::isSpace(line[i])) ++i;
    // For a line of one word i has reached line.size(), which substr still accepts, giving an
    // empty view.
    return line.substr(i);
}

// The cut to 255 characters happens before the quotes are handled, so a longer quoted value
// reaches unquote without its closing quote.
SharedString shortValue(std::string_view line) {
    return unquote(ConfigFile::rawValue(line, ConfigFile::kShortValue), '"', false);
}
SharedString longValue(std::string_view line) {
    return unquote(ConfigFile::rawValue(line, ConfigFile::kLongValue), '"', false);
}
// The only value helper whose caller chooses the escapes: HEADER switches them on, TRAILER leaves
// them off.
SharedString pageValue(std::string_view line, bool escapes) {
    return unquote(ConfigFile::rawValue(line, ConfigFile::kPageValue), '"', escapes);
}

// Reads the file line by line; a line longer than limit is cut there and the
// rest of it skipped. NUL ends the line's text, as it would for a C string.
class LineReader {
public:
    // A failed fopen leaves file_ null, and unique_ptr does not call fclose on null. Binary mode
    // hands carriage returns through unchanged; rawValue cuts them off later.
    LineReader(const SharedString& path, int limit)
        : file_(std::fopen(path.text(), "rb"), &std::fclose), limit_(limit) {}

    bool isOpen() const { return file_ != nullptr; }

    bool next(std::string& line) {
        line.clear();
        // The first character is read outside the loop to tell the end of the file from an empty
        // line: only EOF in this place returns false. A last line without a line feed is therefore
        // still delivered.
        int c = std::getc(file_.get());
        if (c == EOF) return false;
        bool ended = false;
        for (; c != EOF && c != '\n'; c = std::getc(file_.get())) {
            // After a NUL or past the limit the characters are dropped but still read, so that the
            // next call starts behind the line feed and not in the middle of this line.
            if (c == '\0') ended = true;
            if (!ended && static_cast<int>(line.size()) < limit_) line += static_cast<char>(c);
        }
        return true;
    }

private:
    std::unique_ptr<FILE, int (*)(FILE*)> file_;
    int limit_;
};

// The view given to the handler points into a buffer that the next line overwrites, so a handler
// must not keep it after it returns. An empty file that opens still counts as read and gives 1.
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
// The configuration file as a source of the option table: it has no
// attachment keywords, and its mode keywords switch as the options do.
struct Target : OptionTarget {
    Target(Settings& settings, Clients& clients) : s(settings), c(clients) {}
    OptionSource source() const override { return kConfigFile; }
    Settings& settings() override { return s; }
    void attachFile(const SharedString&) override {}
    void includeFile(const SharedString&) override {}
    void attachDirectory(const SharedString&, bool) override {}
    void attachUrl(const SharedString&) override {}
    void switchToImap() override {
        c.useImap(s);
        s.useImapMode();
    }
    void switchToNews() override {
        c.useNews();
        s.useNewsMode();
    }
    void switchToLocalFile() override {
        c.useLocalFile();
        s.useLocalFileMode();
    }

    Settings& s;
    Clients& c;
};

using Action = void (*)(Target&, std::string_view line);

// Option: the keyword of an option table row, read as that row reads its
// value (from the first `fixed` characters) and applied as the row applies it.
enum class Kind { Set, Clear, ShortText, LongText, ShortNumber, Other, Option };

struct Keyword {
    std::string_view key;
    Kind kind;
    SharedString Settings::*text = nullptr;
    int Settings::*number = nullptr;
    int fixed = 1;
    Action action = nullptr;
    // A switch, set to fixed (on unless 0).
    bool Settings::*toggle = nullptr;
};

constexpr Keyword set(std::string_view key, int Settings::*field, int value = 1,
                      Action action = nullptr) {
    return {key, Kind::Set, nullptr, field, value, action};
}
constexpr Keyword set(std::string_view key, bool Settings::*field, bool value,
                      Action action = nullptr) {
    Keyword keyword{key, Kind::Set, nullptr, nullptr, value ? 1 : 0, action};
    keyword.toggle = field;
    return keyword;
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
constexpr Keyword other(std::string_view key, Action action) {
    return {key, Kind::Other, nullptr, nullptr, 0, action};
}
constexpr Keyword option(std::string_view key, int limit = ConfigFile::kShortValue,
                         Action action = nullptr) {
    return {key, Kind::Option, nullptr, nullptr, limit, action};
}

using T = Target&;
using L = std::string_view;

// The keywords switch a mode off where the options leave it: IMAP ends news.
void useImap(T t) {
    t.switchToImap();
    t.s.newsMode = 0;
}

void usePop3AndSmtp(T t) {
    t.c.usePop3AndSmtp();
    t.s.usePop3AndSmtpMode();
}

void portGiven(T t, int which) {
    t.s.givenPorts |= which;
}

// Used by both ALT and NOALT: either keyword discards an alternative file or text set earlier, and
// only the flag differs.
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
    shortText("SMTP_PORT", &Settings::smtpPort,
              [](T t, L) { portGiven(t, OptionTable::kSmtpPortGiven); }),
    shortText("SMTP", &Settings::smtpPort,
              [](T t, L) { portGiven(t, OptionTable::kSmtpPortGiven); }),
    shortText("NNTP_PORT", &Settings::nntpPort,
              [](T t, L) { portGiven(t, OptionTable::kNntpPortGiven); }),
    shortText("NNTP", &Settings::nntpPort,
              [](T t, L) { portGiven(t, OptionTable::kNntpPortGiven); }),
    shortText("POP3_PORT", &Settings::pop3Port,
              [](T t, L) { portGiven(t, OptionTable::kPop3PortGiven); }),
    shortText("POP3", &Settings::pop3Port,
              [](T t, L) { portGiven(t, OptionTable::kPop3PortGiven); }),
    shortText("IMAP_PORT", &Settings::imapPort,
              [](T t, L) { portGiven(t, OptionTable::kImapPortGiven); }),
    shortText("IMAP4", &Settings::imapPort,
              [](T t, L) { portGiven(t, OptionTable::kImapPortGiven); }),
    other("IMAP", [](T t, L) { useImap(t); }),
    other("NOIMAP", [](T t, L) { usePop3AndSmtp(t); }),
    other("MAIL",
          [](T t, L) {
              usePop3AndSmtp(t);
              t.switchToLocalFile();
              t.s.newsMode = 0;
          }),
    other("NOMAIL", [](T t, L) { usePop3AndSmtp(t); }),
    option("NEWS", ConfigFile::kShortValue, [](T t, L) { t.s.imapMode = 0; }),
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
    option("FIRST"),
    option("NOOP"),
    set("NONOOP", &Settings::noop, 0),
    option("UNIQUE"),
    set("NOUNIQUE", &Settings::unique, 0),
    option("ALT"),
    set("NOALT", &Settings::alternative, 0, [](T t, L) { clearAlternative(t); }),
    other("EVERY",
          [](T t, L line) {
              t.s.repeatSeconds = clampedProduct(textNumber(shortValue(line).view()), 60);
          }),
    shortNumber("SEVERY", &Settings::repeatSeconds),
    set("NOFIRST", &Settings::lastMessage, Settings::kNoLimit),
    option("MSGID"),
    option("MSG"),
    set("NOMSG", &Settings::lastMessage, -1, [](T t, L) { t.s.firstMessage = 1; }),
    shortNumber("PREAUTH", &Settings::preauth),
    option("MIME"),
    clear("NOMI", &Settings::mimeType),
    option("HTML"),
    set("NOHTML", &Settings::html, 0),
    option("BR"),
    set("NOBR", &Settings::browse, 0),
    option("HASH"),
    set("NOHASH", &Settings::hash, 0),
    option("GMT"),
    set("NOGMT", &Settings::gmt, 0),
    option("CHARSET"),
    clear("NOCHARSET", &Settings::charset, [](T t, L) { t.s.charsetGiven = 0; }),
    option("SUBJECT"),
    clear("NOSUBJECT", &Settings::subject),
    option("FROM"),
    clear("NOFROM", &Settings::from),
    option("TOLIST", ConfigFile::kLongValue),
    clear("NOTOLIST", &Settings::toListFile),
    option("CCLIST", ConfigFile::kLongValue),
    clear("NOCCLIST", &Settings::ccListFile),
    option("BCCLIST", ConfigFile::kLongValue),
    clear("NOBCCLIST", &Settings::bccListFile),
    shortText("TO", &Settings::to, [](T t, L) { t.s.givenTo = t.s.to; }),
    clear("NOTO", &Settings::to, [](T t, L) { t.s.givenTo = SharedString(); }),
    shortText("CC", &Settings::cc),
    clear("NOCC", &Settings::cc),
    shortText("BCC", &Settings::bcc),
    clear("NOBC", &Settings::bcc),
    option("REPLY-TO"),
    clear("NOREPLY-TO", &Settings::replyTo),
    option("EXTRACT", ConfigFile::kLongValue),
    clear("NOEXTRACT", &Settings::extractPath, [](T t, L) { t.s.extract = 0; }),
    longText("USER", &Settings::user),
    clear("NOUSER", &Settings::user),
    // Before "PASS", which would match its lines too.
    option("PASSCMD", ConfigFile::kLongValue),
    longText("PASS", &Settings::password),
    clear("NOPASS", &Settings::password),
    option("ORG", ConfigFile::kLongValue),
    clear("NOORG", &Settings::organization),
    option("SENS", ConfigFile::kLongValue),
    clear("NOSENS", &Settings::sensitivity),
    option("NOATT"),
    option("QUIET"),
    set("NOQUIET", &Settings::quiet, 0),
    option("HIGH"),
    option("LOW"),
    option("NORMAL"),
    option("DH"),
    set("NODH", &Settings::dh, 0),
    option("NOTIFY"),
    set("NONOTIFY", &Settings::dsn, 0, [](T t, L) { t.s.mdn = 0; }),
    option("MDN"),
    set("NOMDN", &Settings::mdn, 0),
    // A "QP" line without a number keeps the current setting.
    other("QP",
          [](T t, L line) {
              if (const auto n = scanNumber(afterFirstWord(line))) t.s.quotedPrintable = *n;
          }),
    set("NOQP", &Settings::quotedPrintable, 0),
    option("DSN"),
    set("NODSN", &Settings::dsn, 0),
    option("SIZE"),
    set("NOSIZE", &Settings::showSize, 0),
    option("PU"),
    set("NOPU", &Settings::purge, 0),
    // Implicit TLS has ports of its own, for every port the user did not give.
    set("SSL", &Settings::useSsl, 1,
        [](T t, L) {
            t.s.useTls = 0;
            OptionTable::useSecurePorts(t.s, true);
        }),
    set("NOSSL", &Settings::useSsl, 0, [](T t, L) { OptionTable::useSecurePorts(t.s, false); }),
    set("TLS", &Settings::useTls, 1,
        [](T t, L) {
            t.s.useSsl = 0;
            OptionTable::useSecurePorts(t.s, false);
        }),
    set("NOTLS", &Settings::useTls, 0),
    option("RMLIST"),
    option("RMFILE", ConfigFile::kLongValue),
    clear("NORMFILE", &Settings::removeFile),
    set("RM", &Settings::remove, 1),
    set("NORM", &Settings::remove, 0),
    option("LIMIT", ConfigFile::kLongValue),
    set("NOLIMIT", &Settings::limit, 0),
    option("RETRIES", ConfigFile::kLongValue),
    set("NORETRIES", &Settings::retries, 0),
    option("QUEUE", ConfigFile::kLongValue),
    set("NORAW", &Settings::raw, 0),
    set("RAW", &Settings::raw, 1),
    set("NOUID", &Settings::uid, 0),
    option("UID"),
    option("NS"),
    set("NONS", &Settings::ignoreRefused, 0),
    option("INLINE"),
    set("NOINLINE", &Settings::inlineAttachments, 0),
    option("BINARY"),
    set("NOBINARY", &Settings::binary, 0),
    option("TEXT"),
    set("NOTEXT", &Settings::textMode, 0),
    option("IMPORT"),
    set("NOIMPORT", &Settings::importBatch, 0),
    option("NOARCHIVE"),
    set("ARCHIVE", &Settings::noArchive, 0),
    set("NOIDLE", &Settings::idle, 0),
    option("IDLE"),
    option("RECEIP"),
    option("SORT", ConfigFile::kLongValue),
    longText("SEARCH", &Settings::search),
    option("SEP", ConfigFile::kLongValue),
    longText("SCRIPTS", &Settings::scriptPath),
    shortText("DIALER", &Settings::dialer),
    shortText("CONNECT", &Settings::connectCommand),
    shortText("DISCONNECT", &Settings::disconnectCommand),
    option("LOG"),
    option("FILE"),
    option("HARVEST"),
    clear("NOFILE", &Settings::messageFile),
    shortNumber("MX", &Settings::mxMode),
    option("HDR"),
    set("NOMX", &Settings::mxMode, 0),
    option("URLTIME", ConfigFile::kLongValue),
    // "DKIMDOMAIN" before "DKIM", which would match its lines too.
    option("DKIMDOMAIN"),
    option("DKIM", ConfigFile::kLongValue),
    option("SELECTOR"),
    option("URLSIZE", ConfigFile::kLongValue),
    option("SASL"),
};

void act(const Keyword& keyword, Target& target, std::string_view line) {
    Settings& s = target.s;
    switch (keyword.kind) {
        case Kind::Set:
            if (keyword.toggle != nullptr) {
                s.*keyword.toggle = keyword.fixed != 0;
            } else {
                s.*keyword.number = keyword.fixed;
            }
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
        case Kind::Option:
            if (const OptionRow* row = OptionTable::forKeyword(keyword.key)) {
                row->apply(target, row->read(ConfigFile::rawValue(line, keyword.fixed).view()));
            }
            break;
        case Kind::Other:
            break;
    }
    if (keyword.action != nullptr) keyword.action(target, line);
}

// Acts on the first keyword of the group that the line begins with.
template <size_t N>
bool actOnFirstMatch(const Keyword (&group)[N], Target& target, std::string_view line) {
    // The scan stops at the first row whose key begins the line, so within a table a longer key
    // has to stand before its own prefix. "RMFILE x" reaches its row only because "RM" comes
    // later; a new row must keep to this.
    for (const Keyword& keyword : group) {
        if (keyMatches(line, keyword.key)) {
            act(keyword, target, line);
            return true;
        }
    }
    return false;
}

// The leading blank lets the result follow a tag name or another attribute directly: the name text
// with the value red gives a blank and then text="red". An empty value still yields the attribute,
// with nothing between its quotes.
SharedString attribute(const char* name, const SharedString& value) {
    return SharedString(" ") + name + "=\"" + value + "\"";
}

}  // namespace

ConfigFile::ConfigFile(SharedString path) : path_(std::move(path)) {}

SharedString ConfigFile::rawValue(std::string_view line, int limit) {
    std::string_view rest = afterFirstWord(line);
    // LineReader has already removed the line feed but not a carriage return. Lines that come in
    // through the public applyConfigurationLine may carry either, so both are looked for.
    const size_t end = rest.find_first_of("\r\n");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    // substr takes what there is when the value is shorter than limit. The limit must not be
    // negative, since the cast would make it huge and nothing would be cut.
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

// MIME and CHARSET may be up to 1023 characters long here, whereas the configuration keywords of
// the same names cut them at 255.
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
            // The line's presence switches extraction on, even when its value is empty.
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
        } else if (keyMatches(line, "PAGESIZE")) {
            settings.pageSize = textNumber(longValue(line).view());
        } else if (keyMatches(line, "STYLESHEET")) {
            settings.styleSheet = longValue(line);
        }
    });
}

int ConfigFile::readConfiguration(Settings& settings, Clients& clients) const {
    // Returns before the file is opened, so the caller can't tell this 0 from the one for a
    // missing file.
    if (!settings.readConfig) return 0;
    return forEachLine(path_, kConfigLine, [&](std::string_view line) {
        applyConfigurationLine(line, settings, clients);
    });
}

void ConfigFile::applyConfigurationLine(std::string_view line, Settings& settings,
                                        Clients& clients) {
    Target target{settings, clients};
    // The results of the first two groups are ignored because one line may act in several groups:
    // "SEARCH x" fills ldapSearch here, cut at 255, and search in the third group, cut at 1023.
    actOnFirstMatch(kDirectoryKeywords, target, line);
    actOnFirstMatch(kServerKeywords, target, line);
    // A match here ends the line, so a label that begins with a key of this group, such as one
    // starting with "Subject", is never filled from the file. Matches in the first two groups do
    // not prevent the label lookup.
    if (actOnFirstMatch(kOtherKeywords, target, line)) return;
    const int label = settings.labels.findLongestKeyAt(line);
    // Label text is stored raw: quotes around it stay part of the label.
    if (label >= 0) settings.labels.setAt(label, rawValue(line, kShortValue));
}

}  // namespace vandra
