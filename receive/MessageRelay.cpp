#include "receive/MessageRelay.h"

#include <ostream>

#include "net/ErrorWords.h"
#include "read/ContentBufferSource.h"
#include "send/MessageBatch.h"

namespace vandra {

RelayOutcome relayMessage(Settings& settings, MessageSender& sender, const ContentBuffer& text,
                          std::ostream& err) {
    const SharedString& host = settings.relayHost;
    const SharedString& port = settings.newsMode ? settings.nntpPort : settings.smtpPort;
    const Result opened = sender.open(host, port);
    if (opened.failed()) {
        err << "Could not connect to relay: " << host << ":" << port
            << ", error= " << ErrorWords::withWords(opened.status()) << std::endl;
        return RelayOutcome::fatal;
    }
    const ContentBufferSource source(text);
    const BatchResult result =
        MessageBatch(settings, sender)
            .receivedMail()
            .send(true, source, settings.count, settings.givenTo, SharedString(), SharedString());
    sender.closeSession();
    if (result.succeeded()) return RelayOutcome::relayed;
    err << "Could not send to relay: " << host << ":" << port << ", error= " << opened.status()
        << std::endl;
    return settings.ignoreRefused ? RelayOutcome::failed : RelayOutcome::fatal;
}

}  // namespace vandra
