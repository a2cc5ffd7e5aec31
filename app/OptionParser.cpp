#include "app/OptionParser.h"

#include <cerrno>
#include <iostream>

#include "app/Program.h"
#include "base/DirectoryScan.h"
#include "compose/MessageSender.h"
#include "run/Clients.h"
#include "send/UrlAttachment.h"
#include "settings/OptionTable.h"
#include "settings/Settings.h"

namespace vandra {

// Hands over to the other constructor, so the members are set up in one place.
OptionParser::OptionParser(Settings& settings, Clients& clients)
    : OptionParser(settings, clients, std::cerr) {}

// Keeps references to all three, so the settings, the clients and the stream must outlive the
// parser.
OptionParser::OptionParser(Settings& settings, Clients& clients, std::ostream& errors)
    : settings_(settings), clients_(clients), errors_(errors) {}

void OptionParser::parse(int argc, char** argv) {
    // The pre-scan has set the ports of a "-port:" already; noting them as
    // given keeps them against a "-ssl" before or after it.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]).starts_with("-port:")) {
            settings_.givenPorts |= OptionTable::kAllPortsGiven;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || apply(argv[i]) || Program::isPreScanOption(argv[i])) continue;
        // Still ignored, but a misspelt "-tls" or "-rm" must not pass unseen.
        errors_ << "WARNING: unknown option '" << argv[i] << "' ignored";
        if (const std::string_view meant = OptionTable::suggestionFor(argv[i]); !meant.empty()) {
            errors_ << "; did you mean " << meant << '?';
        }
        errors_ << '\n' << std::flush;
    }
}

int OptionParser::apply(std::string_view argument) {
    const OptionRow* row = OptionTable::forArgument(argument);
    // The pre-scan's options are known, but they are not this parser's.
    if (row == nullptr || !row->from(kCommandLine) || row->preScanned) return 0;
    row->apply(*this, row->read(argument.substr(row->name.size())));
    return 1;
}

void OptionParser::attachFile(const SharedString& path) {
    if (const int error = MessageSender::unusableFileError(path)) {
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
    if (const int error = MessageSender::unusableFileError(file)) {
        errors_ << "WARNING: include '" << file << " does not exist! (" << error << ")\n"
                << std::flush;
        return;
    }
    clients_.currentSender->addRelated(file, name);
}

// "-dir:" and "-rdir:" differ just in descend, which becomes the scan's last argument. The scan
// fills its list first and the loop then empties it into the current sender. A pattern that yields
// no entries adds nothing, and this method writes no warning for it.
void OptionParser::attachDirectory(const SharedString& pattern, bool descend) {
    DirectoryScan scan;
    scan.scan(pattern, DirectoryScan::kFiles, descend ? 1 : 0);
    ScanEntry entry;
    while (scan.takeNext(entry)) clients_.currentSender->addAttachment(entry.path);
}

// Unlike file attachments, this one does its work while the command line is still being read.
// Failures go to the parser's own error stream, but the other stream is std::cout whichever
// constructor was used.
void OptionParser::attachUrl(const SharedString& address) {
    settings_.urlAttachment = address;
    // The fetch runs now, so that "-extract:", "-user:", "-pass:" and
    // "-referer:" given before this option are the ones it uses.
    UrlAttachment::attach(address, settings_.extractPath, settings_, *clients_.currentSender,
                          std::cout, errors_);
}

void OptionParser::switchToImap() {
    clients_.useImap(settings_);
    settings_.useImapMode();
}

void OptionParser::switchToNews() {
    clients_.useNews();
    settings_.useNewsMode();
}

void OptionParser::switchToLocalFile() {
    clients_.useLocalFile();
    settings_.useLocalFileMode();
}

}  // namespace vandra
