#include "settings/OptionTable.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/TextNumber.h"
#include "base/Unquote.h"
#include "settings/Settings.h"

namespace vandra {

namespace {

using Action = OptionRow::Action;
using P = OptionTarget&;
using V = const SharedString&;

constexpr OptionRow flag(std::string_view name, int Settings::*field, int value = 1,
                         Action action = nullptr) {
    return {name, OptionForm::Flag, kCommandLine, {}, nullptr, field, value, action};
}
constexpr OptionRow flag(std::string_view name, bool Settings::*field, bool value = true,
                         Action action = nullptr) {
    OptionRow row{name, OptionForm::Flag, kCommandLine, {}, nullptr, nullptr, value, action};
    row.toggle = field;
    return row;
}
constexpr OptionRow flag(std::string_view name, Action action) {
    return {name, OptionForm::Flag, kCommandLine, {}, nullptr, nullptr, 1, action};
}
constexpr OptionRow text(std::string_view name, SharedString Settings::*field,
                         Action action = nullptr) {
    return {name, OptionForm::Text, kCommandLine, {}, field, nullptr, 1, action};
}
constexpr OptionRow escaped(std::string_view name, SharedString Settings::*field,
                            Action action = nullptr) {
    return {name, OptionForm::Escaped, kCommandLine, {}, field, nullptr, 1, action};
}
constexpr OptionRow verbatim(std::string_view name, SharedString Settings::*field,
                             Action action = nullptr) {
    return {name, OptionForm::Verbatim, kCommandLine, {}, field, nullptr, 1, action};
}
constexpr OptionRow number(std::string_view name, int Settings::*field, Action action = nullptr) {
    return {name, OptionForm::Text, kCommandLine, {}, nullptr, field, 1, action};
}
// A switch given as a number: any number but 0 turns it on.
constexpr OptionRow number(std::string_view name, bool Settings::*field, Action action = nullptr) {
    OptionRow row{name, OptionForm::Text, kCommandLine, {}, nullptr, nullptr, 1, action};
    row.toggle = field;
    return row;
}
constexpr OptionRow valued(std::string_view name, Action action) {
    return {name, OptionForm::Text, kCommandLine, {}, nullptr, nullptr, 1, action};
}
// A row of the pre-scan: known here, applied there.
constexpr OptionRow preScanned(std::string_view name, OptionForm form) {
    OptionRow row{name, form, kCommandLine, {}, nullptr, nullptr, 1, nullptr};
    row.preScanned = true;
    return row;
}
constexpr OptionRow preScannedToo(OptionRow row) {
    row.preScanned = true;
    return row;
}

// The sources beyond the command line.
constexpr OptionRow keyword(OptionRow row, std::string_view key) {
    row.keyword = key;
    row.sources |= kConfigFile;
    return row;
}
constexpr OptionRow web(OptionRow row) {
    row.sources |= kWebRequest;
    return row;
}
constexpr OptionRow webOnly(OptionRow row) {
    row.sources = kWebRequest;
    return row;
}
constexpr OptionRow server(OptionRow row) {
    row.serverChoice = true;
    return row;
}

void appendAddress(SharedString& list, const SharedString& address) {
    if (!list.empty()) list += ',';
    list += address;
}

void folderOperation(P p) {
    p.settings().quiet = 1;
    p.settings().browse = 1;
    p.switchToImap();
}

const OptionRow kRows[] = {
    // Run control and output
    keyword(text("-log:", &Settings::logFile), "LOG"),
    valued("-every:",
           [](P p, V v) {
               const int seconds = clampedProduct(textNumber(v.view()), 60);
               p.settings().repeatSeconds = seconds < 60 ? 60 : seconds;
           }),
    valued("-severy:",
           [](P p, V v) {
               const int seconds = textNumber(v.view());
               p.settings().repeatSeconds = seconds < 0 ? 60 : seconds;
           }),
    text("-connect:", &Settings::connectCommand, [](P p, V) { p.settings().readConfig = 1; }),
    text("-disconnect:", &Settings::disconnectCommand, [](P p, V) { p.settings().readConfig = 1; }),
    keyword(text("-rmfile:", &Settings::removeFile), "RMFILE"),
    keyword(flag("-noop", &Settings::noop), "NOOP"),
    flag("-v", &Settings::verbose),
    number("-v:", &Settings::verbose),
    flag("-q", &Settings::quiet),
    keyword(flag("-quiet", &Settings::quiet), "QUIET"),

    // Servers and connections
    server(flag("-ssl", &Settings::useSsl, 1,
                [](P p, V) { OptionTable::useSecurePorts(p.settings(), true); })),
    server(flag("-tls", &Settings::useTls)),
    server(text("-cert:", &Settings::certificate)),
    server(number("-level:", &Settings::securityLevel)),
    keyword(number("-retries:", &Settings::retries), "RETRIES"),
    keyword(text("-queue:", &Settings::queueDirectory), "QUEUE"),
    flag("-flush", &Settings::flushQueue),
    server(flag("-mx", &Settings::mxMode)),
    verbatim("-probe:", &Settings::to,
             [](P p, V v) {
                 Settings& s = p.settings();
                 s.dnsServer = s.smtpHost;
                 s.from = v;
                 s.probe = 1;
                 s.noMessage = 1;
                 s.mxMode = 1;
             }),
    server(flag("-relay",
         [](P p, V) {
             p.settings().relayHost = "localhost";
             p.settings().headersInText = 1;
             p.settings().raw = 1;
         })),
    server(text("-relay:", &Settings::relayHost,
         [](P p, V) {
             p.settings().headersInText = 1;
             p.settings().raw = 1;
         })),
    server(flag("-ldapasdns", &Settings::ldapAsDns)),

    // Addresses and the message
    web(keyword(text("-from:", &Settings::from), "FROM")),
    web(valued("-to:",
           [](P p, V v) {
               appendAddress(p.settings().to, v);
               p.settings().givenTo = p.settings().to;
           })),
    web(valued("-cc:", [](P p, V v) { appendAddress(p.settings().cc, v); })),
    web(valued("-bcc:", [](P p, V v) { appendAddress(p.settings().bcc, v); })),
    keyword(text("-replyto:", &Settings::replyTo), "REPLY-TO"),
    // The spelling of the usage line.
    text("-repltyto:", &Settings::replyTo),
    keyword(text("-tolist:", &Settings::toListFile), "TOLIST"),
    keyword(text("-cclist:", &Settings::ccListFile), "CCLIST"),
    keyword(text("-bcclist:", &Settings::bccListFile), "BCCLIST"),
    keyword(flag("-rmlist", &Settings::removeLists), "RMLIST"),
    text("-alias:", &Settings::aliasFile),
    keyword(flag("-hash", &Settings::hash), "HASH"),
    web(keyword(text("-s:", &Settings::subject), "SUBJECT")),
    // One option for both directions on the command line: the body text of a
    // send, the message number of a read;
    // the configuration's MSG and the web mail's links only select.
    web(keyword(escaped("-msg:", nullptr,
                        [](P p, V v) {
                            Settings& s = p.settings();
                            if (p.source() == kCommandLine) s.messageText = v;
                            s.firstMessage = textNumber(v.view());
                            s.lastMessage = s.firstMessage;
                        }),
                "MSG")),
    flag("-nomsg", &Settings::noMessage),
    keyword(text("-file:", &Settings::messageFile), "FILE"),
    keyword(text("-org:", &Settings::organization), "ORG"),
    keyword(text("-sens:", &Settings::sensitivity), "SENS"),
    keyword(flag("-high", [](P p, V) { p.settings().importance = Importance::high; }), "HIGH"),
    keyword(flag("-low", [](P p, V) { p.settings().importance = Importance::low; }), "LOW"),
    keyword(flag("-normal", [](P p, V) { p.settings().importance = Importance::normal; }),
            "NORMAL"),
    keyword(escaped("-hdr:", &Settings::extraHeader), "HDR"),
    escaped("-header:", &Settings::header),
    flag("-verify", &Settings::verify),
    number("-cnt:", &Settings::count),
    keyword(flag("-import", &Settings::importBatch), "IMPORT"),
    flag("-t", &Settings::headersInText, 1, [](P p, V) { p.settings().raw = 1; }),
    text("-etrn:", &Settings::etrnDomain, [](P p, V) { p.settings().noMessage = 1; }),

    // Composition
    web(keyword(flag("-html", &Settings::html), "HTML")),
    keyword(flag("-alt", &Settings::alternative, 1,
         [](P p, V) {
             p.settings().alternativeFile = SharedString();
             p.settings().alternativeText = SharedString();
         }), "ALT"),
    text("-alt:", &Settings::alternativeFile,
         [](P p, V) {
             p.settings().alternativeText = SharedString();
             p.settings().alternative = 1;
         }),
    keyword(text("-mime:", &Settings::mimeType), "MIME"),
    keyword(text("-charset:", &Settings::charset,
                 [](P p, V) { p.settings().charsetGiven = 1; }),
            "CHARSET"),
    keyword(flag("-inline", &Settings::inlineAttachments), "INLINE"),
    keyword(flag("-binary", &Settings::binary), "BINARY"),
    keyword(flag("-text", &Settings::textMode), "TEXT"),
    flag("-uue", &Settings::uuencode, 1, [](P p, V) { p.settings().binary = 1; }),
    flag("-8", &Settings::eightBit, 1, [](P p, V) { p.settings().quotedPrintable = 0; }),
    number("-qp:", &Settings::quotedPrintable,
           [](P p, V) {
               if (p.settings().quotedPrintable != 0) p.settings().eightBit = 0;
           }),
    number("-map_8bit:", &Settings::quotedPrintable,
           [](P p, V) {
               if (p.settings().quotedPrintable != 0) p.settings().eightBit = 0;
           }),
    number("-use_mime:", &Settings::useMime),
    flag("-raw", &Settings::raw, 1, [](P p, V) { p.settings().browse = 0; }),
    keyword(flag("-msgid", &Settings::messageId), "MSGID"),
    keyword(flag("-gmt", &Settings::gmt), "GMT"),
    flag("-hide", &Settings::hide),
    keyword(number("-limit:", &Settings::limit), "LIMIT"),
    keyword(flag("-dsn", &Settings::dsn), "DSN"),
    keyword(flag("-mdn", &Settings::mdn), "MDN"),
    keyword(flag("-notify", &Settings::dsn, 1, [](P p, V) { p.settings().mdn = 1; }), "NOTIFY"),
    keyword(flag("-receipt", &Settings::receipt), "RECEIP"),
    keyword(flag("-ns", &Settings::ignoreRefused), "NS"),
    keyword(flag("-noarchive", &Settings::noArchive), "NOARCHIVE"),

    // DKIM signing of the mail sent over SMTP
    keyword(text("-dkim:", &Settings::dkimKeyFile), "DKIM"),
    keyword(text("-selector:", &Settings::dkimSelector), "SELECTOR"),
    keyword(text("-dkimdomain:", &Settings::dkimDomain), "DKIMDOMAIN"),

    // Attachments: they go to the sender that is current now.
    valued("-a:", [](P p, V v) { p.attachFile(v); }),
    valued("-i:", [](P p, V v) { p.includeFile(v); }),
    // A web request's fetch waits for an accepted send (see attachUrl).
    web(valued("-url:", [](P p, V v) { p.attachUrl(v); })),
    text("-referer:", &Settings::referer),
    keyword(number("-urltime:", &Settings::urlTimeLimit), "URLTIME"),
    keyword(number("-urlsize:", &Settings::urlSizeLimit), "URLSIZE"),
    valued("-dir:", [](P p, V v) { p.attachDirectory(v, false); }),
    valued("-rdir:", [](P p, V v) { p.attachDirectory(v, true); }),

    // Mode switches
    web(keyword(flag("-news", [](P p, V) { p.switchToNews(); }), "NEWS")),
    web(flag("-imap", [](P p, V) { p.switchToImap(); })),
    web(text("-mbox:", &Settings::mailbox, [](P p, V) { p.switchToImap(); })),
    flag("-mail", [](P p, V) { p.switchToLocalFile(); }),

    // Receiving
    web(verbatim("-user:", &Settings::user)),
    web(verbatim("-pass:", &Settings::password)),
    keyword(text("-passcmd:", &Settings::passwordCommand), "PASSCMD"),
    // The login mechanism for a bearer token; never from a web request.
    keyword(text("-sasl:", &Settings::saslMechanism), "SASL"),
    flag("-preauth", &Settings::preauth),
    keyword(valued("-first:",
           [](P p, V v) {
               p.settings().lastMessage =
                   clampedSum(textNumber(v.view()), p.settings().firstMessage);
           }), "FIRST"),
    web(flag("-extract", &Settings::extract)),
    keyword(text("-extract:", &Settings::extractPath, [](P p, V) { p.settings().extract = 1; }), "EXTRACT"),
    keyword(flag("-noatt", &Settings::attachments, 0, [](P p, V) { p.settings().extract = 1; }), "NOATT"),
    web(flag("-rm", &Settings::remove, 1, [](P p, V) { p.settings().undelete = 0; })),
    web(flag("-unrm", &Settings::remove, 1, [](P p, V) { p.settings().undelete = 1; })),
    web(flag("-purge", &Settings::purge)),
    web(keyword(flag("-pu", &Settings::purge), "PU")),
    web(keyword(flag("-br", &Settings::browse), "BR")),
    text("-exec:", &Settings::exec),
    text("-filter:", &Settings::filter),
    text("-part:", &Settings::part),
    text("-encoding:", &Settings::encoding),
    text("-pat:", &Settings::fromPattern, [](P p, V) { p.settings().fromPatternNegated = 0; }),
    text("-nopat:", &Settings::fromPattern, [](P p, V) { p.settings().fromPatternNegated = 1; }),
    text("-spat:", &Settings::subjectPattern,
         [](P p, V) { p.settings().subjectPatternNegated = 0; }),
    text("-nospat:", &Settings::subjectPattern,
         [](P p, V) { p.settings().subjectPatternNegated = 1; }),
    // The command line and the site file give the server's own sort and
    // search words; a web request's go through the list page's checks (a
    // fixed order, quoted words), so it never writes a command of its own.
    web(keyword(valued("-sort:",
                       [](P p, V v) {
                           if (p.source() == kWebRequest)
                               p.settings().listOrder = v;
                           else
                               p.settings().sort = v;
                       }),
                "SORT")),
    web(valued("-search:",
               [](P p, V v) {
                   if (p.source() == kWebRequest)
                       p.settings().listFind = v;
                   else
                       p.settings().search = v;
               })),
    // The web mail's list page: its number, order and search words, and the
    // message a view link names by UID.
    webOnly(number("-page:", &Settings::listPage)),
    webOnly(text("-order:", &Settings::listOrder)),
    webOnly(text("-find:", &Settings::listFind)),
    webOnly(text("-msguid:", &Settings::viewUid)),
    flag("-list",
         [](P p, V) {
             p.settings().listPattern = "%";
             p.settings().quiet = 1;
             p.settings().browse = 1;
         }),
    text("-list:", &Settings::listPattern,
         [](P p, V) {
             p.settings().quiet = 1;
             p.settings().browse = 1;
         }),
    text("-move:", &Settings::moveTo, [](P p, V) { folderOperation(p); }),
    text("-copy:", &Settings::copyTo, [](P p, V) { folderOperation(p); }),
    text("-create:", &Settings::createFolder, [](P p, V) { folderOperation(p); }),
    text("-delete:", &Settings::deleteFolder, [](P p, V) { folderOperation(p); }),
    keyword(flag("-idle", &Settings::idle, Settings::kNoLimit), "IDLE"),
    number("-idle:", &Settings::idle),
    flag("-xit", &Settings::xit),
    keyword(flag("-uid", &Settings::uid), "UID"),
    keyword(flag("-size", &Settings::showSize), "SIZE"),
    keyword(flag("-dh", &Settings::dh), "DH"),
    flag("-bs", &Settings::bodyStructure),
    keyword(flag("-unique", &Settings::unique), "UNIQUE"),
    text("-masq:", &Settings::masq),
    keyword(text("-sep:", &Settings::sep), "SEP"),
    keyword(text("-harvest:", &Settings::harvestFile), "HARVEST"),

    // Automatic responders
    text("-listserv:", &Settings::listServer,
         [](P p, V) {
             p.settings().ignoreRefused = 1;
             p.settings().extract = 1;
         }),
    text("-fetch:", &Settings::fileServer),
    text("-owner:", &Settings::owner),
    flag("-open", &Settings::openList),
    flag("-priv", &Settings::priv),
    flag("-manual", &Settings::manual),

    // Utilities
    flag("-encode:base64", &Settings::encodeBase64, 1, [](P p, V) { p.settings().noop = 1; }),
    flag("-decode:base64", &Settings::decodeBase64, 1, [](P p, V) { p.settings().noop = 1; }),
    flag("-encode:qp", &Settings::encodeQp, 1, [](P p, V) { p.settings().noop = 1; }),
    flag("-encode:uue", &Settings::encodeUue, 1, [](P p, V) { p.settings().noop = 1; }),
    flag("-decode:qp", &Settings::decodeQp, 1, [](P p, V) { p.settings().noop = 1; }),
    flag("-decode:uue", &Settings::decodeUue, 1, [](P p, V) { p.settings().noop = 1; }),
    number("-wrap:", &Settings::wrap),
    // Like every utility, the probe ends the cycle after it has run.
    flag("-rawsock", &Settings::rawSocket, 1, [](P p, V) { p.settings().noop = 1; }),
    flag("-sap", &Settings::sap, 1, [](P p, V) { p.settings().noop = 1; }),

    // Read by the entry point's pre-scan before everything else.
    server(preScanned("-host:", OptionForm::Text)),
    server(preScanned("-firewall:", OptionForm::Text)),
    server(preScanned("-port:", OptionForm::Text)),
    server(preScanned("-ldap:", OptionForm::Text)),
    preScanned("-base:", OptionForm::Text),
    preScanned("-attrib:", OptionForm::Text),
    preScanned("-meter:", OptionForm::Text),
    preScanned("-free", OptionForm::Flag),
    // On the command line the pre-scan reads it; in a web request it also
    // brings the page keys.
    web(preScannedToo(flag("-config", [](P p, V) { p.readPageKeys(); }))),

    // The web mail's actions and its response.
    webOnly(flag("-title", [](P p, V) { p.readPageKeys(); })),
    webOnly(flag("-auth", &Settings::auth)),
    webOnly(flag("-post", &Settings::post, 1,
                 [](P p, V) { p.settings().messageFile = SharedString(); })),
    webOnly(flag("-upload", &Settings::upload)),
    webOnly(flag("-reply", &Settings::reply)),
    webOnly(flag("-forward", &Settings::forward)),
    webOnly(flag("-logout", &Settings::logout)),
    webOnly(verbatim("-get:", nullptr, [](P p, V v) { p.download(v); })),
    webOnly(verbatim("-redirect:", nullptr, [](P p, V v) { p.redirect(v); })),
};

// Long names users type for the short options, and the info requests.
struct LongName {
    std::string_view name;  // without its dashes and colon
    std::string_view meant;
};

constexpr LongName kLongNames[] = {
    {"subject", "-s:"},   {"attach", "-a:"},      {"attachment", "-a:"}, {"include", "-i:"},
    {"message", "-msg:"}, {"verbose", "-v"},      {"mailbox", "-mbox:"}, {"password", "-pass:"},
    {"username", "-user:"}, {"server", "-host:"}, {"help", "--help"},    {"h", "--help"},
    {"version", "--version"},
};

std::string lowered(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return low;
}

// The name without its leading dashes and, for a valued option, its colon.
std::string_view core(std::string_view name) {
    while (name.starts_with('-')) name.remove_prefix(1);
    if (name.ends_with(':')) name.remove_suffix(1);
    return name;
}

// Edits between a and b, a transposition of neighbours counting as one.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Keeps the closest candidate seen; a tie goes to the earlier one.
class Closest {
public:
    explicit Closest(std::string_view argument) : argument_(argument) {
        const size_t colon = argument.find(':');
        namePart_ = colon == std::string_view::npos ? argument : argument.substr(0, colon + 1);
    }

    // valued: the candidate takes a value, so only the argument's name part counts.
    void consider(std::string_view candidate, bool valued, std::string_view meant) {
        const std::string_view typed = core(valued ? namePart_ : argument_);
        const std::string_view known = core(candidate);
        if (typed.empty() || meant == argument_) return;
        const size_t shorter = std::min(typed.size(), known.size());
        const size_t allowed = shorter <= 1 ? 0 : shorter <= 3 ? 1 : 2;
        const size_t distance = editDistance(lowered(typed), lowered(known));
        if (distance > allowed) return;
        // Ties go to the same first letter ("-tls" for "-tsl", not "-ssl"),
        // then to a colon where the candidate wants one.
        const bool colonAgrees = (namePart_.back() == ':') == valued;
        const bool firstAgrees = lowered(typed.substr(0, 1)) == lowered(known.substr(0, 1));
        const size_t score = distance * 4 + (firstAgrees ? 0 : 2) + (colonAgrees ? 0 : 1);
        if (meant_.empty() || score < score_) {
            meant_ = meant;
            score_ = score;
        }
    }

    std::string_view meant() const { return meant_; }

private:
    std::string_view argument_;
    std::string_view namePart_;
    std::string_view meant_;
    size_t score_ = 0;
};

}  // namespace

SharedString OptionRow::read(std::string_view text) const {
    const SharedString rest(text);
    switch (form) {
        case OptionForm::Text:
            return unquote(rest, '"', false);
        case OptionForm::Escaped:
            return unquote(rest, '"', true);
        case OptionForm::Verbatim:
            return rest;
        case OptionForm::Flag:
            break;
    }
    return SharedString();
}

void OptionRow::apply(OptionTarget& target, const SharedString& value) const {
    Settings& settings = target.settings();
    if (text != nullptr) settings.*text = value;
    if (number != nullptr) {
        settings.*number = form == OptionForm::Flag ? fixed : textNumber(value.view());
    }
    if (toggle != nullptr) {
        settings.*toggle = form == OptionForm::Flag ? fixed != 0 : textNumber(value.view()) != 0;
    }
    if (action != nullptr) action(target, value);
}

std::span<const OptionRow> OptionTable::rows() {
    return kRows;
}

const OptionRow* OptionTable::forArgument(std::string_view argument) {
    for (const OptionRow& row : kRows) {
        if (row.form == OptionForm::Flag ? argument == row.name : argument.starts_with(row.name)) {
            return &row;
        }
    }
    return nullptr;
}

const OptionRow* OptionTable::named(std::string_view name) {
    for (const OptionRow& row : kRows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

std::string_view OptionTable::suggestionFor(std::string_view argument) {
    if (!argument.starts_with('-')) return {};
    Closest closest(argument);
    for (const OptionRow& row : kRows) {
        if (!row.from(kCommandLine)) continue;
        closest.consider(row.name, row.form != OptionForm::Flag, row.name);
    }
    for (const LongName& name : kLongNames) {
        closest.consider(name.name, name.meant.ends_with(':'), name.meant);
    }
    return closest.meant();
}

void OptionTable::useSecurePorts(Settings& settings, bool secure) {
    const auto put = [&](SharedString& port, int given, const char* tls, const char* plain) {
        if ((settings.givenPorts & given) == 0) port = secure ? tls : plain;
    };
    put(settings.smtpPort, kSmtpPortGiven, "465", "25");
    put(settings.pop3Port, kPop3PortGiven, "995", "110");
    put(settings.imapPort, kImapPortGiven, "993", "143");
}

const OptionRow* OptionTable::forKeyword(std::string_view key) {
    for (const OptionRow& row : kRows) {
        if (!row.keyword.empty() && row.keyword == key) return &row;
    }
    return nullptr;
}

}  // namespace vandra
