#include "app/OptionParser.h"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>

#include "app/Program.h"
#include "send/UrlAttachment.h"
#include "base/DirectoryScan.h"
#include "settings/Clients.h"
#include "settings/Settings.h"
#include "settings/TextNumber.h"
#include "settings/Unquote.h"

namespace vandra {

namespace {

// How the text after the colon reaches the setting; Flag options have none.
enum class Form { Flag, Text, Escaped, Verbatim };

using Action = void (*)(OptionParser&, const SharedString&);

// One row of the option table. The simple rows name the setting they fill
// (text takes the value, number takes the value's number or, for a flag, the
// fixed value); action does whatever else the option does, after that.
struct Option {
    std::string_view name;
    Form form;
    SharedString Settings::*text = nullptr;
    int Settings::*number = nullptr;
    int fixed = 1;
    Action action = nullptr;
};

constexpr Option flag(std::string_view name, int Settings::*field, int value = 1,
                      Action action = nullptr) {
    return {name, Form::Flag, nullptr, field, value, action};
}
constexpr Option flag(std::string_view name, Action action) {
    return {name, Form::Flag, nullptr, nullptr, 1, action};
}
constexpr Option text(std::string_view name, SharedString Settings::*field,
                      Action action = nullptr) {
    return {name, Form::Text, field, nullptr, 1, action};
}
constexpr Option escaped(std::string_view name, SharedString Settings::*field,
                         Action action = nullptr) {
    return {name, Form::Escaped, field, nullptr, 1, action};
}
constexpr Option verbatim(std::string_view name, SharedString Settings::*field,
                          Action action = nullptr) {
    return {name, Form::Verbatim, field, nullptr, 1, action};
}
constexpr Option number(std::string_view name, int Settings::*field, Action action = nullptr) {
    return {name, Form::Text, nullptr, field, 1, action};
}
constexpr Option valued(std::string_view name, Action action) {
    return {name, Form::Text, nullptr, nullptr, 1, action};
}

using P = OptionParser&;
using V = const SharedString&;

void appendAddress(SharedString& list, const SharedString& address) {
    if (!list.empty()) list += ',';
    list += address;
}

void folderOperation(P p) {
    p.settings().quiet = 1;
    p.settings().browse = 1;
    p.switchToImap();
}

const Option kOptions[] = {
    // Run control and output
    text("-log:", &Settings::logFile),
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
    text("-rmfile:", &Settings::removeFile),
    flag("-noop", &Settings::noop),
    flag("-v", &Settings::verbose),
    number("-v:", &Settings::verbose),
    flag("-q", &Settings::quiet),
    flag("-quiet", &Settings::quiet),

    // Servers and connections
    flag("-ssl", &Settings::useSsl, 1,
         [](P p, V) {
             p.settings().pop3Port = "995";
             p.settings().imapPort = "993";
             p.settings().smtpPort = "465";
         }),
    flag("-tls", &Settings::useTls),
    text("-cert:", &Settings::certificate),
    number("-level:", &Settings::securityLevel),
    number("-retries:", &Settings::retries),
    flag("-mx", &Settings::mxMode),
    verbatim("-probe:", &Settings::to,
             [](P p, V v) {
                 Settings& s = p.settings();
                 s.dnsServer = s.smtpHost;
                 s.from = v;
                 s.probe = 1;
                 s.noMessage = 1;
                 s.mxMode = 1;
             }),
    flag("-relay",
         [](P p, V) {
             p.settings().relayHost = "localhost";
             p.settings().headersInText = 1;
             p.settings().raw = 1;
         }),
    text("-relay:", &Settings::relayHost,
         [](P p, V) {
             p.settings().headersInText = 1;
             p.settings().raw = 1;
         }),
    flag("-ldapasdns", &Settings::ldapAsDns),

    // Addresses and the message
    text("-from:", &Settings::from),
    valued("-to:",
           [](P p, V v) {
               appendAddress(p.settings().to, v);
               p.settings().givenTo = p.settings().to;
           }),
    valued("-cc:", [](P p, V v) { appendAddress(p.settings().cc, v); }),
    valued("-bcc:", [](P p, V v) { appendAddress(p.settings().bcc, v); }),
    text("-replyto:", &Settings::replyTo),
    text("-tolist:", &Settings::toListFile),
    text("-cclist:", &Settings::ccListFile),
    text("-bcclist:", &Settings::bccListFile),
    flag("-rmlist", &Settings::removeLists),
    text("-alias:", &Settings::aliasFile),
    flag("-hash", &Settings::hash),
    text("-s:", &Settings::subject),
    // One option for both directions: the body text of a send, the message
    // number of a read.
    escaped("-msg:", &Settings::messageText,
            [](P p, V v) {
                p.settings().firstMessage = textNumber(v.view());
                p.settings().lastMessage = p.settings().firstMessage;
            }),
    flag("-nomsg", &Settings::noMessage),
    text("-file:", &Settings::messageFile),
    text("-org:", &Settings::organization),
    text("-sens:", &Settings::sensitivity),
    flag("-high", &Settings::importance, 1),
    flag("-low", &Settings::importance, 2),
    flag("-normal", &Settings::importance, 3),
    escaped("-hdr:", &Settings::extraHeader),
    escaped("-header:", &Settings::header),
    flag("-verify", &Settings::verify),
    number("-cnt:", &Settings::count),
    flag("-import", &Settings::importBatch),
    flag("-t", &Settings::headersInText, 1, [](P p, V) { p.settings().raw = 1; }),
    text("-etrn:", &Settings::etrnDomain, [](P p, V) { p.settings().noMessage = 1; }),

    // Composition
    flag("-html", &Settings::html),
    flag("-alt", &Settings::alternative, 1,
         [](P p, V) {
             p.settings().alternativeFile = SharedString();
             p.settings().alternativeText = SharedString();
         }),
    text("-alt:", &Settings::alternativeFile,
         [](P p, V) {
             p.settings().alternativeText = SharedString();
             p.settings().alternative = 1;
         }),
    text("-mime:", &Settings::mimeType),
    text("-charset:", &Settings::charset, [](P p, V) { p.settings().charsetGiven = 1; }),
    flag("-inline", &Settings::inlineAttachments),
    flag("-binary", &Settings::binary),
    flag("-text", &Settings::textMode),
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
    flag("-msgid", &Settings::messageId),
    flag("-gmt", &Settings::gmt),
    flag("-hide", &Settings::hide),
    number("-limit:", &Settings::limit),
    flag("-dsn", &Settings::dsn),
    flag("-mdn", &Settings::mdn),
    flag("-notify", &Settings::dsn, 1, [](P p, V) { p.settings().mdn = 1; }),
    flag("-receipt", &Settings::receipt),
    flag("-ns", &Settings::ignoreRefused),
    flag("-noarchive", &Settings::noArchive),

    // Attachments: they go to the sender that is current now.
    valued("-a:", [](P p, V v) { p.attachFile(v); }),
    valued("-i:", [](P p, V v) { p.includeFile(v); }),
    valued("-url:", [](P p, V v) { p.attachUrl(v); }),
    text("-referer:", &Settings::referer),
    valued("-dir:", [](P p, V v) { p.attachDirectory(v, false); }),
    valued("-rdir:", [](P p, V v) { p.attachDirectory(v, true); }),

    // Mode switches
    flag("-news", [](P p, V) { p.switchToNews(); }),
    flag("-imap", [](P p, V) { p.switchToImap(); }),
    text("-mbox:", &Settings::mailbox, [](P p, V) { p.switchToImap(); }),
    flag("-mail", [](P p, V) { p.switchToLocalFile(); }),

    // Receiving
    verbatim("-user:", &Settings::user),
    verbatim("-pass:", &Settings::password),
    flag("-preauth", &Settings::preauth),
    valued("-first:",
           [](P p, V v) {
               p.settings().lastMessage =
                   clampedSum(textNumber(v.view()), p.settings().firstMessage);
           }),
    flag("-extract", &Settings::extract),
    text("-extract:", &Settings::extractPath, [](P p, V) { p.settings().extract = 1; }),
    flag("-noatt", &Settings::attachments, 0, [](P p, V) { p.settings().extract = 1; }),
    flag("-rm", &Settings::remove, 1, [](P p, V) { p.settings().undelete = 0; }),
    flag("-unrm", &Settings::remove, 1, [](P p, V) { p.settings().undelete = 1; }),
    flag("-purge", &Settings::purge),
    flag("-pu", &Settings::purge),
    flag("-br", &Settings::browse),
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
    text("-sort:", &Settings::sort),
    text("-search:", &Settings::search),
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
    flag("-idle", &Settings::idle, Settings::kNoLimit),
    number("-idle:", &Settings::idle),
    flag("-xit", &Settings::xit),
    flag("-uid", &Settings::uid),
    flag("-size", &Settings::showSize),
    flag("-dh", &Settings::dh),
    flag("-bs", &Settings::bodyStructure),
    flag("-unique", &Settings::unique),
    text("-masq:", &Settings::masq),
    text("-sep:", &Settings::sep),
    text("-harvest:", &Settings::harvestFile),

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
};

bool matches(const Option& option, std::string_view argument) {
    if (option.form == Form::Flag) return argument == option.name;
    return argument.starts_with(option.name);
}

SharedString valueOf(const Option& option, std::string_view argument) {
    const SharedString rest(argument.substr(option.name.size()));
    switch (option.form) {
        case Form::Text:
            return unquote(rest, '"', false);
        case Form::Escaped:
            return unquote(rest, '"', true);
        case Form::Verbatim:
            return rest;
        case Form::Flag:
            break;
    }
    return SharedString();
}

// errno of a failed stat, 0 when the file is there and can be attached.
int missingFileError(const SharedString& path) {
    return MessageSender::unusableFileError(path);
}

}  // namespace

OptionParser::OptionParser(Settings& settings, Clients& clients)
    : OptionParser(settings, clients, std::cerr) {}

OptionParser::OptionParser(Settings& settings, Clients& clients, std::ostream& errors)
    : settings_(settings), clients_(clients), errors_(errors) {}

void OptionParser::parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || apply(argv[i]) || Program::isPreScanOption(argv[i])) continue;
        // Still ignored, but a misspelt "-tls" or "-rm" must not pass unseen.
        errors_ << "WARNING: unknown option '" << argv[i] << "' ignored\n" << std::flush;
    }
}

int OptionParser::apply(std::string_view argument) {
    for (const Option& option : kOptions) {
        if (!matches(option, argument)) continue;
        const SharedString value = valueOf(option, argument);
        if (option.text != nullptr) settings_.*option.text = value;
        if (option.number != nullptr) {
            settings_.*option.number =
                option.form == Form::Flag ? option.fixed : textNumber(value.view());
        }
        if (option.action != nullptr) option.action(*this, value);
        return 1;
    }
    return 0;
}

void OptionParser::attachFile(const SharedString& path) {
    if (const int error = missingFileError(path)) {
        errors_ << "WARNING: attachment '" << path << " does not exist! (" << error << ")\n"
                << std::flush;
        return;
    }
    clients_.currentSender->addAttachment(path);
}

void OptionParser::includeFile(const SharedString& fileAndName) {
    const std::string_view value = fileAndName.view();
    const size_t bar = value.find('|');
    SharedString file(value.substr(0, bar).substr(0, kIncludePartLimit));
    // Without a name the file's own name is the part's Content-Location, which
    // is what an HTML body refers to when it names the image by its file name.
    SharedString name = bar == std::string_view::npos
                            ? file.fileNamePart()
                            : SharedString(value.substr(bar + 1).substr(0, kIncludePartLimit));
    if (const int error = missingFileError(file)) {
        errors_ << "WARNING: include '" << file << " does not exist! (" << error << ")\n"
                << std::flush;
        return;
    }
    clients_.currentSender->addRelated(file, name);
}

void OptionParser::attachDirectory(const SharedString& pattern, bool descend) {
    DirectoryScan scan;
    scan.scan(pattern, DirectoryScan::kFiles, descend ? 1 : 0);
    ScanEntry entry;
    while (scan.takeNext(entry)) clients_.currentSender->addAttachment(entry.path);
}

void OptionParser::attachUrl(const SharedString& address) {
    settings_.urlAttachment = address;
    // The fetch runs now, so that "-extract:", "-user:", "-pass:" and
    // "-referer:" given before this option are the ones it uses.
    UrlAttachment::attach(address, settings_.extractPath, settings_, *clients_.currentSender,
                          std::cout, errors_);
}

void OptionParser::switchToImap() {
    clients_.useImap(settings_);
}

void OptionParser::switchToNews() {
    clients_.useNews(settings_);
}

void OptionParser::switchToLocalFile() {
    clients_.useLocalFile(settings_);
}

}  // namespace vandra
