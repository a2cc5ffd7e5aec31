#include "send/UrlAttachment.h"

#include <iostream>
#include <string>

#include "run/ProgressLine.h"
#include "run/ProgressMeter.h"
#include "settings/Settings.h"
#include "base/Text.h"
#include "compose/MessageSender.h"
#include "net/HttpClient.h"

namespace vandra {

namespace {

// The run's HTTP client: progress goes into the meter file and, when the run
// shows it, on the terminal's progress line.
class MeteredHttpClient : public HttpClient {
public:
    MeteredHttpClient(const SharedString& meterFile, bool lineShown) : meter_(meterFile) {
        line_.setShown(lineShown);
    }
    ~MeteredHttpClient() override { endProgress(); }
    MeteredHttpClient(const MeteredHttpClient&) = delete;
    MeteredHttpClient& operator=(const MeteredHttpClient&) = delete;

    int progress(int percent, int) override {
        if (!meter_.fileName().empty()) meter_.report(percent);
        const std::int64_t length = contentLength();
        line_.update(bytesReceived(), length == kUnknownLength ? 0 : length);
        return 1;
    }

    // Erases the progress line, before anything else is written about the fetch.
    void endProgress() { line_.finish(); }

private:
    ProgressMeter meter_;
    ProgressLine line_{"Receiving"};
};

// The last segment of a name, split at both "/" and "\" (names come from
// outside); empty for "." and "..".
std::string_view lastSegment(std::string_view name) {
    // Cutting at the last of either separator leaves neither in the result: "..\x/y.txt" gives
    // "y.txt", and a name ending in a separator gives an empty one.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

}  // namespace

UrlAttachment::Target UrlAttachment::target(const SharedString& address,
                                            const SharedString& directory) {
    Target t;
    SharedString path;
    SharedString fragment;
    HttpClient::parseUrl(address, t.scheme, t.host, t.port, path, fragment);

    // file and name are views into path and address, which must outlive their use here.
    std::string_view file = path.view();
    if (const std::size_t slash = file.rfind('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    if (const std::size_t bar = file.rfind('|'); bar != std::string_view::npos) {
        file = file.substr(0, bar);
    }
    // Without a "?" find gives npos, and substr then keeps the whole text.
    file = file.substr(0, file.find('?'));
    t.filePart = file;

    std::string_view name = file;
    t.fetchAddress = address;
    const std::string_view whole = address.view();
    if (const std::size_t bar = whole.rfind('|'); bar != std::string_view::npos) {
        name = whole.substr(bar + 1);
        t.fetchAddress = whole.substr(0, bar);
    }
    name = lastSegment(name);
    if (!name.empty()) {
        // With no directory the bare name is used, since a leading "/" would point at the root.
        t.localName = directory.empty() ? SharedString(name)
                                        : SharedString(directory.str() + "/" + std::string(name));
    }
    return t;
}

int UrlAttachment::attach(const SharedString& address, const SharedString& directory,
                          const Settings& settings, MessageSender& sender, std::ostream& out,
                          std::ostream& errors) {
    const Target t = target(address, directory);
    // Other schemes are not fetched, and not warned about.
    const bool web =
        Text::equalsNoCase(t.scheme.view(), "http") || Text::equalsNoCase(t.scheme.view(), "https");
    if (settings.verbose != 0) {
        out << "Scheme = '" << t.scheme << "', host = '" << t.host << ", port = '" << t.port
            << "', file = '" << t.filePart << "', localname = '" << t.localName << "'" << std::endl;
    }
    if (!web) return 0;
    MeteredHttpClient client(settings.meterFile,
                             ProgressLine::wanted(settings.quiet != 0, settings.cgi != 0,
                                                  settings.verbose != 0));
    client.setTrace(settings.verbose != 0);
    if (!settings.user.empty()) client.setCredentials(settings.user, settings.password);
    if (!settings.proxyHost.empty()) client.setProxy(settings.proxyHost, settings.proxyPort);
    if (!settings.referer.empty()) client.setReferrer(settings.referer);
    client.setClientCertificate(settings.certificate);
    client.setSecurityLevel(settings.securityLevel);
    client.setLimits(settings.urlTimeLimit, settings.urlSizeLimit);

    const int fetched = t.localName.empty() ? -1 : client.fetch(t.fetchAddress, t.localName, 0);
    client.endProgress();
    if (settings.verbose != 0) out << client.transcript() << std::flush;
    if (fetched != 1 || sender.addAttachment(t.localName) == 0) {
        // One write: a web server logs each piece of its CGI's error stream
        // as a line of its own.
        errors << "WARNING: URL '" + address.str() + "' does not exist! (" +
                      std::to_string(client.statusCode()) + ")\n"
               << std::flush;
        return 0;
    }
    return 1;
}

}  // namespace vandra
