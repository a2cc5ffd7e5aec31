#include "app/Program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/ConfigFile.h"
#include "app/NetrcFile.h"
#include "app/OptionParser.h"
#include "app/PasswordCommand.h"
#include "base/Text.h"
#include "base/Unquote.h"
#include "compose/DkimSigner.h"
#include "proto/OAuthMechanism.h"
#include "run/SenderSetup.h"
#include "send/SendDriver.h"

namespace vandra {

namespace {

// Adjacent literals join without a separator, so each piece that is continued needs its own
// trailing space.
constexpr const char* kUsage[] = {
    // Each line is one literal written in pieces.
    ("Usage: vandra [-host:server] [-port:service] [-news [-noarchive]] [-to:address | "
     "-tolist:filename] [-cc:address | -cclist:filename]  [-bcc:address | -bcclist:filename] "
     "-from:address [-repltyto:address] [-verify] [-s:subject] [-import|-t] [-ns] "
     "[-file:filename] [-rm] [-nomsg | -msg:text] [-html [-alt]] [-config] [-a:filename ...] "
     "[-dir:dirname]"),
    ("Usage: vandra [-host:server] [-port:service] [-imap [-mbox:name]] -user:userid "
     "-pass:password [-file:filename [-extract:[path]] [-msg:nbr] [-exec:cmd] [-br] [-rm]"),
    "Usage: vandra [-connect:string | -disconnect:string] [-noop] [options...]",
};

// The options that only the pre-scan reads; the option parser leaves them to
// it and must not call them unknown.
constexpr std::string_view kPreScanned[] = {"-host:",   "-firewall:", "-port:",   "-ldap:",
                                            "-search:", "-base:",     "-attrib:", "-config",
                                            "-meter:",  "-free"};

// The caller must have matched the prefix already: substr throws when the argument is shorter than
// the prefix.
SharedString prescanValue(std::string_view argument, std::string_view prefix) {
    return unquote(SharedString(argument.substr(prefix.size())), '"', false);
}

bool realSleep(int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return true;
}

}  // namespace

Program::Program(int argc, char** argv, RunSteps& steps) : Program(argc, argv, steps, realSleep) {}

// steps is kept as a reference and must outlive the Program; main declares it first, so it is
// destroyed last.
Program::Program(int argc, char** argv, RunSteps& steps, Sleeper sleeper)
    : argc_(argc), argv_(argv), steps_(steps), sleeper_(std::move(sleeper)) {}

Program::~Program() = default;

void Program::writeUsage() {
    for (const char* line : kUsage) std::cout << line << '\n';
    std::cout.flush();
}

const char* Program::version() {
#ifdef VANDRA_VERSION
    return VANDRA_VERSION;
#else
    return "unknown";
#endif
}

std::span<const std::string_view> Program::preScanOptions() {
    return kPreScanned;
}

// Names ending in ':' take a value and match as a prefix; the others must match whole. So
// "-port:25" and "-free" are accepted, but "-freeze" is not.
bool Program::isPreScanOption(std::string_view argument) {
    for (const std::string_view name : kPreScanned) {
        if (name.back() == ':' ? Text::startsWith(argument, name) : argument == name) return true;
    }
    return false;
}

int Program::answerInfoRequest(std::string_view argument) {
    if (argument == "--version") {
        std::cout << "vandra " << version() << '\n' << std::flush;
        return 0;
    }
    if (argument == "--help" || argument == "-h") {
        writeUsage();
        std::cout << "Every option is described in the manual: man vandra\n" << std::flush;
        return 0;
    }
    return -1;
}

int Program::main(int argc, char** argv) {
    // Only as the first argument of a console run; anywhere else they are
    // unknown options like any other.
    if (argc > 1) {
        if (const int answered = answerInfoRequest(argv[1]); answered >= 0) return answered;
    }
    RunSteps steps;
    Program program(argc, argv, steps);
    return program.run();
}

// Only the start of the first argument counts. A CGI run skips both pre-scans and the option
// parser; decodeCgiRequest gets the arguments instead.
bool Program::isCgiRun() const {
    return argc_ > 1 && Text::startsWith(argv_[1], "-cgi");
}

int Program::run() {
    if (argc_ <= 1) {
        writeUsage();
        return 1;
    }
    // Every message is one line, on its way at once (another program may be
    // reading the console through a pipe).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Loads the time zone rules up front; localtime_r, unlike localtime, is not bound to do so
    // itself.
    tzset();

    // Clients takes the meter file when it is built, yet preScan runs only inside a cycle, hence
    // this short scan first.
    meterPreScan();
    clients_ = std::make_unique<Clients>(settings_.meterFile);

    int exitCode = 0;
    // The body runs at least once and the last cycle's exit code replaces the earlier ones.
    // repeatSeconds is tested after the cycle because runCycle resets and refills the settings.
    for (;;) {
        exitCode = runCycle();
        ++cycles_;
        if (settings_.repeatSeconds < 1) break;
        if (!sleeper_(settings_.repeatSeconds)) break;
    }

    // Must come before the reset, since the dialer and its command are still read from settings_.
    // It runs once after all repeats, whereas the connect command belongs to the cycle.
    disconnectDialUp();
    steps_.releaseWebState();
    settings_.reset();
    clients_.reset();
    std::cout.flush();
    std::fflush(stdout);
    return exitCode;
}

void Program::meterPreScan() {
    if (isCgiRun()) return;
    for (int i = 1; i < argc_; ++i) {
        const std::string_view arg(argv_[i]);
        if (Text::startsWith(arg, "-meter:")) {
            settings_.meterFile = prescanValue(arg, "-meter:");
        } else if (arg == "-free") {
            detachFromConsole();
        }
    }
}

// Needed in every console cycle, because runCycle has just reset the settings, including the meter
// file that meterPreScan stored.
void Program::preScan() {
    for (int i = 1; i < argc_; ++i) {
        const std::string_view arg(argv_[i]);
        if (Text::startsWith(arg, "-host:")) {
            const SharedString host = prescanValue(arg, "-host:");
            // One option fills five server roles: "-host:mx1" makes mx1 the IMAP, POP3, SMTP, news
            // and DNS server until a later stage changes one of them.
            settings_.imapHost = settings_.pop3Host = settings_.smtpHost = host;
            settings_.nntpHost = settings_.dnsServer = host;
        } else if (Text::startsWith(arg, "-firewall:")) {
            settings_.firewall = prescanValue(arg, "-firewall:");
        } else if (Text::startsWith(arg, "-port:")) {
            const SharedString port = prescanValue(arg, "-port:");
            settings_.nntpPort = settings_.smtpPort = settings_.pop3Port = port;
            settings_.imapPort = port;
        } else if (Text::startsWith(arg, "-ldap:")) {
            settings_.ldapHost = prescanValue(arg, "-ldap:");
        } else if (Text::startsWith(arg, "-search:")) {
            settings_.ldapSearch = prescanValue(arg, "-search:");
            // Works in either order: "-ldap:dir1" given earlier is kept, and given later it
            // overwrites the "localhost" set here.
            if (settings_.ldapHost.empty()) settings_.ldapHost = "localhost";
        } else if (Text::startsWith(arg, "-base:")) {
            settings_.ldapBase = prescanValue(arg, "-base:");
        } else if (Text::startsWith(arg, "-attrib:")) {
            settings_.ldapAttribute = prescanValue(arg, "-attrib:");
        } else if (arg == "-config") {
            settings_.readConfig = 1;
        } else if (Text::startsWith(arg, "-meter:")) {
            settings_.meterFile = prescanValue(arg, "-meter:");
        } else if (arg == "-free") {
            // On a repeat this points the output back at /dev/null until routeLog sends it to a
            // log file again.
            detachFromConsole();
        }
    }
}

int Program::runCycle() {
    clients_->startCycle();
    settings_.reset();
    const bool cgi = isCgiRun();
    ConfigFile siteFile(kSiteFile);

    if (!cgi) preScan();
    siteFile.readSiteKeys(settings_);
    if (!cgi) OptionParser(settings_, *clients_).parse(argc_, argv_);
    clients_->showProgress(ProgressLine::wanted(settings_.quiet != 0, cgi || settings_.cgi != 0,
                                                settings_.verbose != 0));

    int exitCode = 0;
    if (cgi && !steps_.decodeCgiRequest(settings_, *clients_, argc_, argv_)) {
        exitCode = 1;
    } else {
        if (settings_.raw) settings_.extract = 0;
        if (settings_.readConfig) siteFile.readConfiguration(settings_, *clients_);
        if (settings_.mxMode || settings_.probe) {
            const SharedString found = steps_.systemNameServer();
            if (!found.empty()) settings_.nameServer = found;
            if (settings_.smtpHost.view() == "localhost") {
                settings_.smtpHost = settings_.nameServer;
                settings_.dnsServer = settings_.nameServer;
            }
            if (settings_.ldapAsDns) settings_.ldapHost = settings_.dnsServer;
        }
        connectDialUp();
        routeLog();
        steps_.readFormPost(settings_, *clients_);
        if (!settings_.ldapSearch.empty()) steps_.directoryLookup(settings_);
        // A utility whose output was cut must not look like a finished one.
        const int utilityFailed = steps_.utilities(settings_);
        if (settings_.noop) {
            exitCode = utilityFailed;
        } else {
            prepareDriver();
            exitCode = chooseDriver();
            if (utilityFailed != 0 && exitCode == 0) exitCode = 1;
        }
    }

    if (!settings_.removeFile.empty()) std::remove(settings_.removeFile.text());
    return exitCode;
}

// Does nothing unless both a dialer and a command are set. "dial" and "up" become "dial up", 7
// characters; a line of 1023 still runs, one of 1024 is refused.
void Program::runDialer(const SharedString& command) {
    if (command.empty() || settings_.dialer.empty()) return;
    const SharedString line = settings_.dialer + " " + command;
    // A cut command line would run something other than what was configured.
    if (line.length() > kCommandLimit) {
        std::cerr << "Could not run dial-up command: longer than " << kCommandLimit << " characters"
                  << std::endl;
        return;
    }
    // The child writes to the same descriptors, so text still buffered here would otherwise appear
    // after its output. system waits for the command, and its result is dropped, so a failed dial
    // does not stop the cycle.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    [[maybe_unused]] const int ignored = std::system(line.text());
}

void Program::connectDialUp() {
    runDialer(settings_.connectCommand);
}

void Program::disconnectDialUp() {
    runDialer(settings_.disconnectCommand);
}

void Program::routeLog() {
    if (settings_.logFile.empty()) return;
    // Append mode lets the log grow over repeats. Close-on-exec covers this descriptor only: the
    // copies made by dup2 do not carry the flag, so child commands still inherit the log as their
    // output.
    const int fd =
        ::open(settings_.logFile.text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::cerr << "Could not open log file '" << settings_.logFile.text()
                  << "': " << std::strerror(errno) << std::endl;
        return;
    }
    // Text buffered so far belongs to the old destination and must leave before the descriptors
    // change.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

void Program::detachFromConsole() {
    std::cout.flush();
    std::fflush(nullptr);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // If a standard stream was closed at the start, open may return 0, 1 or 2. Closing that number
    // would undo one of the redirections above.
    if (null > STDERR_FILENO) ::close(null);
}

void Program::prepareDriver() {
    // Has to be loaded before handSettingsToSender copies it to the sender. The file replaces any
    // text set directly.
    if (settings_.alternative && !settings_.alternativeFile.empty()) {
        settings_.alternativeText = SharedString();
        std::ifstream file(settings_.alternativeFile.text(), std::ios::binary);
        std::string text;
        appendTextLines(file, text);
        settings_.alternativeText = SharedString(text);
    }
    handSettingsToSender();
    // Set on the SMTP sender by name, even when currentSender is another one.
    clients_->smtpSender.probe = settings_.probe;

    settings_.aliasNames.clear();
    settings_.aliasValues.clear();
    if (!settings_.aliasFile.empty()) steps_.readAliasFile(settings_);

    // A list file replaces the addresses given directly instead of adding to them. finalTo is
    // taken afterwards, so it holds the list's recipients.
    if (!settings_.toListFile.empty())
        settings_.to = steps_.readListFile(settings_, settings_.toListFile);
    if (!settings_.ccListFile.empty())
        settings_.cc = steps_.readListFile(settings_, settings_.ccListFile);
    if (!settings_.bccListFile.empty()) {
        settings_.bcc = steps_.readListFile(settings_, settings_.bccListFile);
    }
    settings_.finalTo = settings_.to;
    if (settings_.domain.empty()) settings_.domain = settings_.smtpHost;
}

void Program::handSettingsToSender() {
    clients_->settleSender(settings_);
    handToSender(settings_, settings_, settings_.verbose, *clients_->currentSender);
}

// Gives the host for the netrc password lookup. The kind of sender is told by comparing its
// address with the members of clients_; one that is neither IMAP nor news counts as SMTP.
SharedString Program::loginHost() const {
    const MessageSender* sender = clients_->currentSender;
    if (sender == &clients_->imapAppender) return settings_.imapHost;
    if (sender == &clients_->nntpSender) return settings_.nntpHost;
    // In MX mode the server is known only once the exchanger has been found.
    return settings_.mxMode ? SharedString() : settings_.smtpHost;
}

int Program::chooseDriver() {
    // A key that cannot be used fails the run before any server is asked.
    clients_->smtpSender.setSigner(nullptr);
    if (!settings_.dkimKeyFile.empty()) {
        std::string error;
        std::shared_ptr<const DkimSigner> signer =
            DkimSigner::make(settings_.dkimKeyFile.str(), settings_.dkimSelector.str(),
                             settings_.dkimDomain.str(), error);
        if (!signer) {
            std::cerr << "Could not sign: " << error << std::endl;
            return 1;
        }
        clients_->smtpSender.setSigner(std::move(signer));
    }
    // The password command runs before any server is asked; a web request's
    // password is the one its login gave.
    if (!settings_.passwordCommand.empty() && !settings_.cgi) {
        std::string password;
        std::string error;
        if (!PasswordCommand::run(settings_.passwordCommand.str(), password, error)) {
            std::cerr << "Could not get the password: " << error << std::endl;
            return 1;
        }
        settings_.password = SharedString(password);
    }
    // The login mechanism of a bearer token; a name it does not know fails the
    // run before any server is asked.
    const OAuthMechanism::Kind sasl = OAuthMechanism::fromName(settings_.saslMechanism.view());
    if (!settings_.saslMechanism.empty() && sasl == OAuthMechanism::Kind::none) {
        std::cerr << "Unknown login mechanism '" << Text::printable(settings_.saslMechanism.view())
                  << "' (-sasl: takes oauthbearer or xoauth2)" << std::endl;
        return 1;
    }
    clients_->smtpSender.sasl = clients_->imapAppender.sasl = sasl;
    clients_->pop3Reader.sasl = clients_->imapReader.sasl = sasl;
    if (settings_.upload || settings_.importBatch || !settings_.from.empty() ||
        settings_.flushQueue) {
        NetrcFile::supplyPassword(settings_, loginHost(), std::cerr);
        return steps_.sendDriver(settings_, *clients_);
    }
    if (!settings_.user.empty() || !settings_.certificate.empty() || settings_.auth) {
        NetrcFile::supplyPassword(
            settings_, settings_.imapMode ? settings_.imapHost : settings_.pop3Host, std::cerr);
        MailboxReader& reader = *clients_->currentReader;
        reader.verbose = settings_.verbose;
        reader.useSsl = settings_.useSsl;
        reader.useTls = settings_.useTls;
        reader.firewall = settings_.firewall;
        return steps_.receiveDriver(settings_, *clients_);
    }
    return steps_.sendDriver(settings_, *clients_);
}

}  // namespace vandra
