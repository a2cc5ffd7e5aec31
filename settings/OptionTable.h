// OptionTable: every option of the program in one table, read by the command
// line, the configuration file and the web request alike.
//
// A row names the option as the command line writes it (a flag is the whole
// argument, "-html"; a valued option ends in a colon, "-s:"), the
// configuration keyword that does the same (empty when none), how the value
// text is read, and the sources it may come from. Applying a row is the same
// code for every source, so the three agree wherever they share an option.
//
// The web request may set only what the web mail's pages and forms need: the
// actions (list, view, reply, forward, compose, send, download, delete,
// undelete, purge), message numbers, folder names, the user's addresses,
// subject and text, the login, and "-url:" (only noted: the document is
// fetched for a send whose login the site's server accepted, see
// app/WebUrlFetch.h). Servers, ports, TLS choices, files, folders, limits,
// commands and logs come from the site file. For an option
// the web request may not set, webRule says what happens: a server choice is
// ignored (the site file names the servers, so an old link still reaches
// them); everything else refuses the request, because dropping a file, a
// fetch or a command silently would do something other than what was asked.
//
// The options that the entry point's pre-scan reads ("-host:", "-port:", ...)
// are rows with preScanned set: the table knows them, the parser leaves them
// to the pre-scan.
#pragma once

#include <span>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class Settings;

enum OptionSource : unsigned {
    kCommandLine = 1,
    kConfigFile = 2,
    kWebRequest = 4,
};

// What an option does beyond setting fields; each source supplies its own.
class OptionTarget {
public:
    virtual ~OptionTarget() = default;
    // Where the option being applied comes from.
    virtual OptionSource source() const = 0;
    virtual Settings& settings() = 0;
    // The attachment options (never from a web request).
    virtual void attachFile(const SharedString& path) = 0;
    virtual void includeFile(const SharedString& fileAndName) = 0;
    virtual void attachDirectory(const SharedString& pattern, bool descend) = 0;
    virtual void attachUrl(const SharedString& address) = 0;
    // Mode switches; the web mail reads by IMAP but keeps sending by SMTP.
    virtual void switchToImap() = 0;
    virtual void switchToNews() = 0;
    virtual void switchToLocalFile() = 0;
    // The web request's own effects on its response (only a web target has them).
    virtual void download(const SharedString&) {}
    virtual void redirect(const SharedString&) {}
    virtual void readPageKeys() {}
};

// How the text after the colon (or after a keyword) reaches the setting.
enum class OptionForm { Flag, Text, Escaped, Verbatim };

// What a web request that names an option it may not set gets.
enum class WebRule { Allowed, Ignored, Refused };

struct OptionRow {
    using Action = void (*)(OptionTarget&, const SharedString& value);

    std::string_view name;
    OptionForm form;
    unsigned sources;
    std::string_view keyword;  // the configuration keyword, or empty
    // The simple rows name the field they fill: text takes the value, number
    // its number or, for a flag, the fixed value; toggle, a switch, is on for
    // a flag whose fixed value is not 0 or for a number other than 0; action
    // does the rest.
    SharedString Settings::*text = nullptr;
    int Settings::*number = nullptr;
    int fixed = 1;
    Action action = nullptr;
    bool preScanned = false;
    bool serverChoice = false;
    bool Settings::*toggle = nullptr;

    bool from(OptionSource source) const { return (sources & source) != 0; }
    WebRule webRule() const {
        if (from(kWebRequest)) return WebRule::Allowed;
        return serverChoice ? WebRule::Ignored : WebRule::Refused;
    }
    // The value as this row reads it from the text after the name.
    SharedString read(std::string_view text) const;
    // Sets the fields and runs the action.
    void apply(OptionTarget& target, const SharedString& value) const;
};

class OptionTable {
public:
    // Bits of Settings::givenPorts.
    enum GivenPort : int {
        kSmtpPortGiven = 1,
        kPop3PortGiven = 2,
        kImapPortGiven = 4,
        kNntpPortGiven = 8,
        kAllPortsGiven = 15,
    };

    static std::span<const OptionRow> rows();
    // The first row for a command-line argument: a flag by the whole
    // argument, a valued option by its name as a prefix.
    static const OptionRow* forArgument(std::string_view argument);
    // The row of exactly this name ("-s:", "-html").
    static const OptionRow* named(std::string_view name);
    static const OptionRow* forKeyword(std::string_view keyword);
    // For a command-line argument that is no option, the option the user most
    // likely meant ("-s:" for "-subject:x", "-tls" for "-tsl"), or empty: the
    // name differs by at most one edit (two for names over three letters;
    // case, a missing or extra colon and transposed letters are free or one
    // edit), or it is the long name of a short option.
    static std::string_view suggestionFor(std::string_view argument);

    // The SMTP, POP3 and IMAP ports that no "-port:" or port keyword named
    // become the implicit-TLS ones (465, 995, 993) when secure is set, the
    // plain ones (25, 110, 143) when not; a port the user gave stays, so
    // "-port:" wins over "-ssl" in any order and from any source.
    static void useSecurePorts(Settings& settings, bool secure);
};

}  // namespace vandra
