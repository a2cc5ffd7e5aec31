// OptionParser: fills Settings from the command line of a console run,
// through the rows of OptionTable that the command line may set.
//
// Each argument is one option: a flag matches the whole argument ("-html"), a
// valued option its prefix up to and including the colon ("-from:"); matching
// is case-sensitive, arguments are read left to right, and an argument that is
// no option is ignored, with one warning line on the error stream. A later value replaces an earlier
// one, except "-to:", "-cc:" and "-bcc:", which collect, comma-separated.
// Values pass through unquote (double quote, escapes off); "-msg:", "-hdr:"
// and "-header:" with escapes on; "-user:", "-pass:" and the "-probe:" address
// are taken unchanged. Numbers are read as the C library reads them.
//
// Attachment options act at once on the sender that is current when they are
// read, so a mode switch ("-news", "-imap", "-mbox:", ...) given later leaves
// them with the earlier sender. A missing attachment file gives one warning
// line on the error stream and parsing goes on. The options that the entry
// point's own pre-scan handles (hosts, ports, directory, meter, "-config",
// "-free") are not read here, except "-search:".
#pragma once

#include <iosfwd>
#include <string_view>

#include "base/SharedString.h"
#include "settings/OptionTable.h"

namespace vandra {

class Clients;
class Settings;

class OptionParser : public OptionTarget {
public:
    // Parts of a "-i:" value (file and reference name) are cut to this length.
    static constexpr int kIncludePartLimit = 255;

    // Warnings go to errors (the process's standard error by default).
    OptionParser(Settings& settings, Clients& clients);
    OptionParser(Settings& settings, Clients& clients, std::ostream& errors);

    // Applies arguments 1 to argc - 1.
    void parse(int argc, char** argv);
    // Applies one argument; returns 1 when it is an option, 0 when ignored.
    int apply(std::string_view argument);

    OptionSource source() const override { return kCommandLine; }
    Settings& settings() override { return settings_; }

    // The actions of the attachment and mode options.
    void attachFile(const SharedString& path) override;
    void includeFile(const SharedString& fileAndName) override;
    void attachDirectory(const SharedString& pattern, bool descend) override;
    void attachUrl(const SharedString& address) override;
    void switchToImap() override;
    void switchToNews() override;
    void switchToLocalFile() override;

private:
    Settings& settings_;
    Clients& clients_;
    std::ostream& errors_;
};

}  // namespace vandra
